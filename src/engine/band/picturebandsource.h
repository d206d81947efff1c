#pragma once

#include "band/bandsource.h"

// A frame already in memory (8-bit BGR, or RGB when said): a band is a view of its rows or columns.
class PictureBandSource : public BandSource {
public:
    explicit PictureBandSource(const cv::Mat& bgr, bool rgb = false) : picture(bgr), rgb(rgb) {}
    cv::Size size() const override { return picture.size(); }
    cv::Mat band(int axis, int first, int last) override
    {
        return axis == 0 ? picture.rowRange(first, last) : picture.colRange(first, last);
    }
    bool bandOrderIsRgb() const override { return rgb; }

private:
    cv::Mat picture;
    bool rgb;
};
