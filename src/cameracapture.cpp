/*
 * Runs one camera connection on a detached thread: startCameraCapture hands the capture to grab,
 * which reports the size, queues pictures until a flag is lowered or the camera falls silent, then
 * releases the capture and raises the session's released flag.
 */
#include "cameracapture.h"

#include "framequeue.h"
#include "guilink.h"
#include "sharedstate.h"

#include <opencv2/videoio.hpp>

#include <chrono>
#include <thread>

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

void grab(std::unique_ptr<cv::VideoCapture> capture, FrameQueue& queue, const CameraSession& session)
{
    using Clock = std::chrono::steady_clock;
    const double width = capture->get(cv::CAP_PROP_FRAME_WIDTH);
    const double height = capture->get(cv::CAP_PROP_FRAME_HEIGHT);
    // On false the loop is never entered, but the camera is still released.
    const bool sizeShown = session.link->runAndWait([&] { session.reportSize(width, height); });

    auto lastPicture = Clock::now();
    while (sizeShown && capture_from_cam && *session.keepRunning) {
        cv::Mat picture; // a new picture for every grab: no two records share pixels
        if (!grabPicture(*capture, picture)) {
            // Silence counts from the last good picture, so a short run of failed grabs is only
            // retried, 5 ms apart.
            if (Clock::now() - lastPicture > std::chrono::milliseconds(session.silenceLimitMs)) {
                // A connection already told to stop is not reported as lost.
                if (*session.keepRunning)
                    session.link->post(session.reportLost);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        lastPicture = Clock::now();
        const long waiting = queue.tryPut(FrameRecord{picture});
        if (waiting >= 0) {
            std::fprintf(session.dropLog, "%ld\n", waiting);
            std::fflush(session.dropLog);
        }
    }
    // Caught, so that the released flag is raised even when release throws.
    try {
        capture->release();
    } catch (const cv::Exception&) {
    }
    *session.released = true;
}

void startCameraCapture(std::unique_ptr<cv::VideoCapture> capture, FrameQueue& queue, CameraSession session)
{
    // The queue is captured by reference and must outlive the detached thread.
    std::thread([capture = std::move(capture), &queue, session = std::move(session)]() mutable {
        grab(std::move(capture), queue, session);
    }).detach();
}
