#pragma once

#include <opencv2/core/mat.hpp>

// An RGB picture read area by area: what the encoders take, so that a picture partly on disk is
// never whole in memory while it is written.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    virtual cv::Size size() const = 0;
    // The pixels of `area`, which lies inside size(): a view or a copy, not to be written to.
    // Throws std::runtime_error when they cannot be read.
    virtual cv::Mat read(const cv::Rect& area) const = 0;

    bool isEmpty() const { return size().empty(); }
    // All of it in one picture: for the formats that need it whole, and for small pictures.
    cv::Mat whole() const { return isEmpty() ? cv::Mat() : read(cv::Rect(cv::Point(), size())); }
};
