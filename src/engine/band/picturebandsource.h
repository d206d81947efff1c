#pragma once

#include "bandsource.h"

// A frame already in memory (8-bit BGR): a band is a view of its rows or columns.
class PictureBandSource : public BandSource {
public:
    explicit PictureBandSource(const cv::Mat& bgr) : picture(bgr) {}
    cv::Size size() const override { return picture.size(); }
    cv::Mat band(int axis, int first, int last) override
    {
        return axis == 0 ? picture.rowRange(first, last) : picture.colRange(first, last);
    }

private:
    cv::Mat picture;
};
