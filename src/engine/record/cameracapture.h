#pragma once

#include "record/framequeue.h"
#include "record/stopsignal.h"
#include "source/livecamera.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

// One camera connection: a thread of its own opens the camera, grabs its pictures into a bounded
// queue (a picture that finds it full is dropped and counted) and lets go of the camera at the
// end. The owner takes the pictures from the queue, waiting on it or told by frameQueued.
//
// One camera is open at a time: a capture is handed the previous one and joins it on its own
// thread before opening the camera. Whoever owns the last capture joins it (the destructor does).
class CameraCapture {
public:
    using Opener = std::function<std::unique_ptr<LiveCamera>()>;
    // Each runs on the capture thread; any may be empty.
    struct Events {
        // The camera is open and says its pictures are `size`: before any is queued. False stops
        // the capture (the owner cannot take pictures any more).
        std::function<bool(cv::Size size)> opened;
        std::function<void()> frameQueued;
        std::function<void()> cannotOpen;
        std::function<void()> lost; // no picture for the silence limit
        std::function<void()> ended; // the camera is let go; the last call
    };

    // `dropLog`, when given, gets the number of waiting pictures at every drop.
    CameraCapture(Opener open, Events events, std::unique_ptr<CameraCapture> previous = nullptr,
                  int silenceLimitMs = 2000, std::FILE* dropLog = nullptr);
    // Stops the capture and joins its thread. Whoever an event waits on must not be the caller.
    ~CameraCapture();
    CameraCapture(const CameraCapture&) = delete;
    CameraCapture& operator=(const CameraCapture&) = delete;

    void stop() { stopRequest.stop(); }
    // Stops the capture and joins its thread: the camera is let go of and no picture comes any more.
    void end();
    bool isStopped() const { return stopRequest.stopped(); }
    // The oldest picture waiting; false when none.
    bool takeFrame(FrameRecord& record) { return queue.tryGet(record); }
    // Waits at most `timeout` for a picture; false when none came or the capture has ended.
    bool waitFrame(FrameRecord& record, std::chrono::milliseconds timeout) { return queue.waitGet(record, timeout); }
    // Ends the wait under way, or the next one, at once (a stop asked from another thread).
    void wake() { queue.wake(); }
    // The thread has stopped grabbing: the camera is gone, lost, or was never opened.
    bool hasEnded() const { return ended; }
    bool wasLost() const { return lostCamera; }
    std::size_t framesWaiting() const { return queue.size(); }
    // Pictures grabbed but dropped because the queue was full, since the capture began.
    long long droppedFrames() const { return dropped; }

    // An opener that hands over a camera opened already.
    static Opener alreadyOpen(std::unique_ptr<LiveCamera> camera);

private:
    void run();
    void grab(LiveCamera& camera);
    void tell(const std::function<void()>& event) const;

    Opener open;
    Events events;
    std::unique_ptr<CameraCapture> previous; // joined by this capture's thread before it opens
    const int silenceLimitMs;
    std::FILE* const dropLog;
    StopSignal stopRequest;
    std::atomic<long long> dropped{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> lostCamera{false};
    FrameQueue queue;
    std::thread thread;
};
