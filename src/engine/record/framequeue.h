#pragma once

#include <opencv2/core/mat.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

// One camera frame; its picture is its own (no two records share pixel memory).
struct FrameRecord {
    cv::Mat img;
    double capturedAt = -1; // the system clock at the grab: seconds since 1970-01-01 UTC

    // The system clock now, to the millisecond: wall-clock time as captured, jumps included, so
    // that a band's time is when its frame was taken.
    static double clockNow()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count() / 1000.0;
    }
};

// First-in first-out queue of frame records, safe for one producer and one consumer thread.
class FrameQueue {
public:
    static constexpr std::size_t capacity = 10;

    // Puts the record in unless `capacity` records wait already. Returns the number that waited
    // before the call when the record was dropped, or -1 when it was queued.
    long tryPut(FrameRecord record);
    bool tryGet(FrameRecord& record);
    // Waits at most `timeout` for a record; false when none came (or wake() was called).
    bool waitGet(FrameRecord& record, std::chrono::milliseconds timeout);
    // Ends a waitGet() under way: the producer has stopped.
    void wake();
    bool empty() const;
    std::size_t size() const;
    void clear();

private:
    mutable std::mutex mutex;
    std::condition_variable arrived;
    bool woken = false;
    std::deque<FrameRecord> records;
};
