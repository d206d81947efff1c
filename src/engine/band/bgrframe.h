#pragma once

#include <opencv2/core/mat.hpp>

// A frame as an 8-bit BGR picture: captures may also hand over grey, BGRA or deeper pictures.
// Returns the frame itself when it already is one, an empty picture when it cannot be one.
cv::Mat toBgrFrame(const cv::Mat& frame);
