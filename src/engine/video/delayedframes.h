#pragma once

#include "video/delaymap.h"
#include "video/linering.h"

#include <opencv2/core/mat.hpp>

#include <utility>

// The frames of a delayed video: output frame t shows every pixel as input frame t - d showed it,
// d the pixel's delay, taken within the input (the first frame before it, the last after it).
// Only each line's last versions are kept (see LineRing).
class DelayedFrames {
public:
    // Throws as LineRing does when the versions cannot be kept.
    DelayedFrames(DelayMap map, cv::Size frame, long long memoryBudget, const QString& scratchFolder);

    // Takes the next input frame (8-bit, three channels, the map's size) and makes the output
    // frame of the same number.
    void add(const cv::Mat& frame, cv::Mat& output);
    // Makes the output frame `tail` frames past the last input's (from 0 to tailLength() - 1).
    void addTail(long long tail, cv::Mat& output);
    // The frames after the last input's until the latest pixel has shown the last frame.
    long long tailLength() const { return map.largest(); }
    long long framesTaken() const { return taken; }
    // The input frames output frame t shows, the earliest and the latest (by their order, from 0).
    std::pair<long long, long long> inputsShown(long long t) const;

private:
    void compose(long long t, const cv::Mat& currentLines, cv::Mat& output);

    DelayMap map;
    cv::Size frameSize;
    LineRing ring;
    cv::Mat turned;       // a frame laid out along the map's lines
    cv::Mat composed;     // the output, laid out so
    long long taken = 0;
};
