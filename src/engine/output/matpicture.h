/*
 * Serves areas of a matrix held in memory; read() returns a view that shares its pixels, not a
 * copy.
 */
#pragma once

#include "store/picturesource.h"

// A picture already in memory.
class MatPicture final : public PictureSource {
public:
    explicit MatPicture(cv::Mat rgb) : picture(std::move(rgb)) {}
    cv::Size size() const override { return picture.size(); }
    cv::Mat read(const cv::Rect& area) const override { return picture(area); }

private:
    cv::Mat picture;
};
