#pragma once

#include <opencv2/core/mat.hpp>

// A camera as the command line records from it. An interface of its own, so that code which
// records need not load OpenCV's video libraries until a camera is opened.
class LiveCamera {
public:
    virtual ~LiveCamera() = default;
    // Waits for the camera's next picture (BGR) and gives it in a new matrix; false when none
    // came (the camera has no picture yet, or is gone).
    virtual bool grab(cv::Mat& picture) = 0;
    // The size the camera says its pictures have.
    virtual cv::Size size() const = 0;
};
