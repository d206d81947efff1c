#pragma once

#include "source/videoprobe.h"

#include <QString>

#include <functional>
#include <memory>
#include <thread>

class GuiLink;

// Opening a video file off the GUI thread: its own thread runs probeVideo and hands the result to
// `done` on the GUI thread. The owner joins it (the destructor does), once `done` has run or the
// link is cut.
class FileProbe {
public:
    using Done = std::function<void(const VideoProbe&)>;

    FileProbe(const QString& path, std::shared_ptr<GuiLink> link, Done done);
    ~FileProbe();
    FileProbe(const FileProbe&) = delete;
    FileProbe& operator=(const FileProbe&) = delete;

private:
    std::thread thread;
};
