#pragma once

#include <opencv2/core/mat.hpp>

// A frame that hands over any band of itself as 8-bit colour pixels, so that a source which must
// convert its pixels (a decoded video frame) converts only the band.
class BandSource {
public:
    virtual ~BandSource() = default;
    virtual cv::Size size() const = 0;
    // Rows (axis 0) or columns (axis 1) [first, last), within the frame, in bandOrderIsRgb() order.
    virtual cv::Mat band(int axis, int first, int last) = 0;
    // Bands are RGB rather than BGR.
    virtual bool bandOrderIsRgb() const { return false; }
};
