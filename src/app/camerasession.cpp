#include "camerasession.h"

#include "guilink.h"

#include <opencv2/videoio.hpp>

#include <chrono>

namespace {
bool grabPicture(cv::VideoCapture& capture, cv::Mat& picture)
{
    try {
        return capture.grab() && capture.retrieve(picture, 0) && !picture.empty();
    } catch (const cv::Exception&) {
        return false;
    }
}
} // namespace

CameraSession::CameraSession(std::shared_ptr<GuiLink> link, Callbacks callbacks,
                             std::unique_ptr<CameraSession> previousSession, int silenceLimitMs, std::FILE* dropLog)
    : callbacks(std::move(callbacks)), previous(std::move(previousSession)), silenceLimitMs(silenceLimitMs),
      dropLog(dropLog)
{
    if (previous)
        previous->stop();
    thread = std::thread([this, link = std::move(link)] { run(link); });
}

CameraSession::~CameraSession()
{
    stop();
    if (thread.joinable())
        thread.join();
}

void CameraSession::run(const std::shared_ptr<GuiLink>& link)
{
    // One camera at a time: the previous session lets go of it first.
    previous.reset();
    if (!stopRequest.stopped()) {
        std::unique_ptr<cv::VideoCapture> capture;
        try {
            capture = callbacks.open();
        } catch (const std::exception&) {
            capture.reset();
        }
        if (capture && capture->isOpened()) {
            grab(*capture, link);
            try {
                capture->release();
            } catch (const cv::Exception&) {
            }
        } else {
            link->post(callbacks.cannotOpen);
        }
    } // the camera is gone before the end is reported
    link->post(callbacks.ended);
}

void CameraSession::grab(cv::VideoCapture& capture, const std::shared_ptr<GuiLink>& link)
{
    using Clock = std::chrono::steady_clock;
    const double width = capture.get(cv::CAP_PROP_FRAME_WIDTH);
    const double height = capture.get(cv::CAP_PROP_FRAME_HEIGHT);
    // Shown before any picture is queued, so the limits are the camera's when its pictures come.
    if (!link->runAndWait([&] { callbacks.sizeKnown(width, height); }))
        return;
    auto lastPicture = Clock::now();
    while (!stopRequest.stopped()) {
        cv::Mat picture; // a new picture for every grab: no two records share pixels
        if (!grabPicture(capture, picture)) {
            if (Clock::now() - lastPicture > std::chrono::milliseconds(silenceLimitMs)) {
                if (!stopRequest.stopped())
                    link->post(callbacks.lost);
                return;
            }
            stopRequest.waitFor(std::chrono::milliseconds(5)); // no picture yet: try again soon
            continue;
        }
        lastPicture = Clock::now();
        const long waiting = queue.tryPut(FrameRecord{picture, FrameRecord::clockNow()});
        if (waiting >= 0) {
            ++dropped;
            std::fprintf(dropLog, "%ld\n", waiting);
            std::fflush(dropLog);
        } else {
            link->post(callbacks.frameQueued);
        }
    }
}
