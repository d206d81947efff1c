#pragma once

#include "band/slicesettings.h"

#include <opencv2/core/mat.hpp>

#include <utility>
#include <vector>

// The end of a growing strip seen through a window the size of a frame: its last rows (or
// columns) as they join, the newest on the side the strip grows at, the rest black until the
// strip fills the window.
class ScanWindow {
public:
    ScanWindow(cv::Size frame, Direction direction, AppendSide side);

    // Joins a band as a strip takes it (laid along the strip's cross axis, `thickness` lines, RGB),
    // fitted to the window's width across; `frame` is the number of the frame it came from.
    void add(const cv::Mat& band, int thickness, long long frame);
    // The window as it is now, RGB, the frame's size; valid until the next add().
    const cv::Mat& picture();
    // The frames whose bands are in the window, the earliest and the latest; (-1, -1) when none.
    std::pair<long long, long long> framesShown() const;

private:
    // Lines of the band in the window's order (rows of `lines`), fitted across.
    cv::Mat fitted(const cv::Mat& band) const;

    Direction direction;
    AppendSide side;
    cv::Size frameSize;
    cv::Mat lines;                      // the window laid out as rows: transposed for columns
    cv::Mat turned;                     // a window of columns, turned back
    std::vector<long long> frameOfLine; // -1: not filled yet
};
