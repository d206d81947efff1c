#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <deque>
#include <mutex>

// One camera frame; its picture is its own (no two records share pixel memory).
struct FrameRecord {
    cv::Mat img;
    double capturedAt = -1; // the system clock at the grab: seconds since 1970-01-01 UTC
};

// First-in first-out queue of frame records, safe for one producer and one consumer thread.
class FrameQueue {
public:
    static constexpr std::size_t capacity = 10;

    // Puts the record in unless `capacity` records wait already. Returns the number that waited
    // before the call when the record was dropped, or -1 when it was queued.
    long tryPut(FrameRecord record);
    bool tryGet(FrameRecord& record);
    bool empty() const;
    std::size_t size() const;
    void clear();

private:
    mutable std::mutex mutex;
    std::deque<FrameRecord> records;
};
