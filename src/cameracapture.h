#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

namespace cv {
class VideoCapture;
}
class FrameQueue;
class GuiLink;

// What one camera connection's worker shares with the window.
struct CameraSession {
    std::shared_ptr<GuiLink> link;
    // Lowered to end this connection's worker, whatever a later connection does with the run flag.
    std::shared_ptr<std::atomic<bool>> keepRunning = std::make_shared<std::atomic<bool>>(true);
    // Raised once the worker has released the camera.
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
    // Run on the GUI thread: the camera's frame size, before any frame is queued.
    std::function<void(double, double)> reportSize;
    // Run on the GUI thread when the camera has stopped delivering pictures.
    std::function<void()> reportLost;
    // A camera that delivers no picture for this long is taken as gone.
    int silenceLimitMs = 2000;
    // Where the number of waiting records goes when a frame is dropped.
    std::FILE* dropLog = stdout;
};

// The capture worker's body: reports the frame size, then grabs frames into `queue` while the
// run flag and the session allow, and releases the capture.
void grab(std::unique_ptr<cv::VideoCapture> capture, FrameQueue& queue, const CameraSession& session);

// Starts `grab` on a background thread that does not keep the process alive.
void startCameraCapture(std::unique_ptr<cv::VideoCapture> capture, FrameQueue& queue, CameraSession session);
