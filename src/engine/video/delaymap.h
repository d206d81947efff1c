#pragma once

#include "store/failure.h"
#include "video/slitvideosettings.h"

#include <QString>

#include <opencv2/core/mat.hpp>

#include <vector>

// For every pixel of a frame, how many frames late the video shows it, laid out line by line:
// along the frame's rows, or along its columns when that keeps fewer lines in store (a delay
// that grows from left to right is stored column by column).
class DelayMap {
public:
    // A stretch of one line whose pixels share a delay: [first, last).
    struct Run {
        int first;
        int last;
        int delay;
    };

    // Each row (or column) y delayed by LineDelay's d(y).
    static DelayMap forLines(cv::Size frame, const LineDelay& delay);
    // Each pixel delayed by floor(g * maxDelay / 255 + 1/2), g its grey level in `grey` (8-bit)
    // resized to the frame by area averaging.
    static DelayMap forGreyLevels(const cv::Mat& grey, cv::Size frame, int maxDelay);
    // Reads `path` as 8-bit grey for forGreyLevels() on frames of `frame`; a Failure when it
    // cannot, or when the picture is far larger than the frame (it would be decoded whole only to
    // be shrunk).
    static Expected<cv::Mat> readGreyPicture(const QString& path, cv::Size frame);
    // The largest delay of a LineDelay over a frame, without making the map.
    static long long largestDelay(cv::Size frame, const LineDelay& delay);

    // The lines are the frame's columns: frames are turned before their lines are taken.
    bool alongColumns() const { return transposed; }
    int lineCount() const { return static_cast<int>(runsOfLine.size()); }
    int lineLength() const { return length; }
    const std::vector<Run>& runs(int line) const { return runsOfLine[static_cast<size_t>(line)]; }
    // The largest delay on a line: how many earlier versions of it are kept.
    int deepest(int line) const { return deepestOfLine[static_cast<size_t>(line)]; }
    // How many earlier versions of each line a delayed video keeps: its largest delay, and one at
    // least, as the last frame goes on showing after the input has ended.
    std::vector<int> versionsKept() const;
    int largest() const { return maxDelayFrames; }
    int smallest() const { return minDelayFrames; }

private:
    static DelayMap fromDelays(const cv::Mat& delays);

    bool transposed = false;
    int length = 0;
    std::vector<std::vector<Run>> runsOfLine;
    std::vector<int> deepestOfLine;
    int maxDelayFrames = 0;
    int minDelayFrames = 0;
};
