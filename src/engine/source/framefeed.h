#pragma once

#include <opencv2/core/mat.hpp>

// Frames handed to a job one at a time rather than read from a file (a script's arrays).
class FrameFeed {
public:
    virtual ~FrameFeed() = default;
    // How many frames there are; -1 when it is known only at the last.
    virtual long long count() const = 0;
    // The next frame, 8-bit BGR, and its time in seconds (negative: none); false at the end, or
    // when the feed failed (it keeps why for its owner).
    virtual bool next(cv::Mat& bgr, double& seconds) = 0;
};
