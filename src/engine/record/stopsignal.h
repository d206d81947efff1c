#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A stop asked of a thread, which it can also wait on: a thread that has nothing to do until its
// next try (a camera with no picture yet) waits here rather than sleeps, and wakes at once when
// asked to stop.
class StopSignal {
public:
    void stop();
    bool stopped() const;
    // Waits at most `timeout`; true when asked to stop (before or during the wait).
    bool waitFor(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopAsked = false;
};
