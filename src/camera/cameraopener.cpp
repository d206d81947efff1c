/*
 * Opens a capture by index or path and asks it for a size and rate; OpenCV's exceptions are
 * swallowed, so the caller must ask isOpened.
 */
#include "cameraopener.h"

#include <opencv2/videoio.hpp>

#include <cerrno>
#include <cstdlib>

std::unique_ptr<cv::VideoCapture> openCamera(const std::string& device, int width, int height, double fps)
{
    auto capture = std::make_unique<cv::VideoCapture>();
#ifdef __linux__
    const int backend = cv::CAP_V4L2;
#else
    const int backend = cv::CAP_ANY;
#endif
    try {
        char* end = nullptr;
        errno = 0;
        const long index = std::strtol(device.c_str(), &end, 10);
        // Only a text that is a number to its last character is an index: "2" opens camera 2,
        // "/dev/video2" a path. errno is cleared above because strtol sets it on overflow but
        // never resets it.
        if (!device.empty() && *end == '\0' && errno == 0 && index >= 0 && index < 1 << 16)
            capture->open(static_cast<int>(index), backend);
        else
            capture->open(device, backend);
        if (capture->isOpened()) {
            if (width > 0 && height > 0) {
                capture->set(cv::CAP_PROP_FRAME_WIDTH, width);
                capture->set(cv::CAP_PROP_FRAME_HEIGHT, height);
            }
            if (fps > 0)
                capture->set(cv::CAP_PROP_FPS, fps);
        }
    } catch (const cv::Exception&) {
    }
    return capture;
}
