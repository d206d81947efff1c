/*
 * Runs a video probe on a thread of its own and posts the result to the GUI thread through the
 * link.
 */
#include "controllers/fileprobe.h"

#include "controllers/guilink.h"

FileProbe::FileProbe(const QString& path, std::shared_ptr<GuiLink> link, Done done)
    : thread([path, link = std::move(link), done = std::move(done)] {
          // Shared, so that the posted closure carries the result by pointer after this thread has
          // ended.
          auto result = std::make_shared<const VideoProbe>(probeVideo(path));
          link->post([done, result] { done(*result); });
      })
{
}

FileProbe::~FileProbe()
{
    if (thread.joinable())
        thread.join();
}
