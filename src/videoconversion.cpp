#include "videoconversion.h"

#include "guilink.h"
#include "sharedstate.h"
#include "videofile.h"

#include <QFile>

#include <chrono>
#include <mutex>
#include <thread>

std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

VideoInfo probeVideo(const QString& path)
{
    VideoInfo info;
    VideoFile file;
    if (!file.open(localPath(path))) {
        info.reason = QString::fromStdString(file.errorText());
        return info;
    }
    if (!file.nextFrame()) {
        info.reason = QStringLiteral("no frame could be decoded");
        return info;
    }
    info.firstFrame = file.frame();
    info.width = file.size().width;
    info.height = file.size().height;
    info.frameCount = file.info().frameCount;
    info.durationSeconds = file.info().durationSeconds;
    info.readable = !info.firstFrame.empty();
    if (!info.readable)
        info.reason = QStringLiteral("its pixel format cannot be converted");
    return info;
}

namespace {
// Held by the worker that decodes: a new conversion waits for the previous one's decoder to be gone.
std::mutex decoderSlot;
} // namespace

void videoToImage(const std::string& url, const std::shared_ptr<GuiLink>& link,
                  const std::shared_ptr<const std::atomic<int>>& latestRun, int run,
                  const std::function<bool(VideoFile&)>& appendBand,
                  const std::function<void(const ConversionOutcome&)>& end_callback)
{
    std::unique_lock<std::mutex> slot(decoderSlot, std::defer_lock);
    while (!slot.try_lock()) {
        if (*latestRun != run)
            return; // superseded while waiting: nothing was opened, nobody waits for a report
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ConversionOutcome outcome;
    {
        VideoFile file;
        outcome.opened = file.open(url, true);
        if (!outcome.opened)
            outcome.reason = QString::fromStdString(file.errorText());
        while (outcome.opened && capture_from_video && *latestRun == run && file.nextFrame()) {
            bool runGoesOn = false;
            // The GUI thread cuts the band while this thread waits, so the file is never shared.
            if (!link->runAndWait([&] { runGoesOn = appendBand(file); }) || !runGoesOn)
                break;
        }
        outcome.frames = file.framesRead();
        outcome.damagedFrames = file.damagedFrames();
    } // the decoder and its threads are gone before the end is reported
    link->post([end_callback, outcome] { end_callback(outcome); });
}

void startVideoConversion(const std::string& url, std::shared_ptr<GuiLink> link,
                          std::shared_ptr<const std::atomic<int>> latestRun, int run,
                          std::function<bool(VideoFile&)> appendBand,
                          std::function<void(const ConversionOutcome&)> end_callback)
{
    std::thread([=] { videoToImage(url, link, latestRun, run, appendBand, end_callback); }).detach();
}
