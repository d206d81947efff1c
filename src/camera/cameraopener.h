#pragma once

#include <memory>
#include <string>

namespace cv {
class VideoCapture;
}

// Opens a camera through OpenCV (V4L2 on Linux): `device` is a number (the system's cameras in
// order, 0 the first) or a device path such as /dev/video2. A width, height or rate of 0 leaves
// the camera's own. The capture says itself whether it opened; never throws.
std::unique_ptr<cv::VideoCapture> openCamera(const std::string& device, int width, int height, double fps);
