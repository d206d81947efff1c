#pragma once

#include "framequeue.h"

#include "stopsignal.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

namespace cv {
class VideoCapture;
}
class GuiLink;

// One camera connection: its own thread, which opens the camera, grabs its pictures into the
// session's own bounded queue and lets go of the camera at the end, and its own stop flag. The
// GUI thread hears of it through the link only: the size once (the thread waits for it to be
// shown), then a call per queued picture, which it takes with takeFrame().
//
// One camera is open at a time: a session is handed the previous one and joins it on its own
// thread before opening the camera. Whoever owns the last session joins it (the destructor does).
class CameraSession {
public:
    struct Callbacks {
        std::function<std::unique_ptr<cv::VideoCapture>()> open; // on the session's thread
        // The rest run on the GUI thread.
        std::function<void(double width, double height)> sizeKnown;
        std::function<void()> frameQueued;
        std::function<void()> cannotOpen;
        std::function<void()> lost; // no picture for `silenceLimitMs`
        std::function<void()> ended; // the camera is let go; the last call
    };

    CameraSession(std::shared_ptr<GuiLink> link, Callbacks callbacks, std::unique_ptr<CameraSession> previous,
                  int silenceLimitMs = 2000, std::FILE* dropLog = stdout);
    // Stops the session and joins its thread. Call on the GUI thread only once `ended` has run or
    // the link is cut: the thread may be waiting for the GUI thread.
    ~CameraSession();
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    void stop() { stopRequest.stop(); }
    bool isStopped() const { return stopRequest.stopped(); }
    // The oldest picture waiting; false when none.
    bool takeFrame(FrameRecord& record) { return queue.tryGet(record); }
    std::size_t framesWaiting() const { return queue.size(); }
    // Pictures grabbed but dropped because the queue was full, since the session began.
    long long droppedFrames() const { return dropped; }

private:
    void run(const std::shared_ptr<GuiLink>& link);
    void grab(cv::VideoCapture& capture, const std::shared_ptr<GuiLink>& link);

    Callbacks callbacks;
    std::unique_ptr<CameraSession> previous; // joined by this session's thread before it opens
    const int silenceLimitMs;
    std::FILE* const dropLog; // the number of waiting pictures is written here at every drop
    StopSignal stopRequest;
    std::atomic<long long> dropped{0};
    FrameQueue queue;
    std::thread thread;
};
