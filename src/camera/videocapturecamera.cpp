/*
 * Wraps an OpenCV capture as a LiveCamera and turns its exceptions into plain results: no camera,
 * false or an empty size.
 */
#include "videocapturecamera.h"

#include <opencv2/videoio.hpp>

// The capture must not be null, as the other methods use it unchecked; ifOpened makes sure of
// that.
VideoCaptureCamera::VideoCaptureCamera(std::unique_ptr<cv::VideoCapture> capture) : capture(std::move(capture)) {}

std::unique_ptr<LiveCamera> VideoCaptureCamera::ifOpened(std::unique_ptr<cv::VideoCapture> capture)
{
    try {
        if (!capture || !capture->isOpened())
            return nullptr;
    } catch (const cv::Exception&) {
        return nullptr;
    }
    return std::make_unique<VideoCaptureCamera>(std::move(capture));
}

VideoCaptureCamera::~VideoCaptureCamera()
{
    // An exception leaving a destructor would end the program.
    try {
        capture->release();
    } catch (const cv::Exception&) {
    }
}

bool VideoCaptureCamera::grab(cv::Mat& picture)
{
    try {
        picture = cv::Mat(); // a new matrix: the last one may still be in use
        return capture->grab() && capture->retrieve(picture, 0) && !picture.empty();
    } catch (const cv::Exception&) {
        return false;
    }
}

cv::Size VideoCaptureCamera::size() const
{
    try {
        return cv::Size(static_cast<int>(capture->get(cv::CAP_PROP_FRAME_WIDTH)),
                        static_cast<int>(capture->get(cv::CAP_PROP_FRAME_HEIGHT)));
    } catch (const cv::Exception&) {
        return cv::Size();
    }
}
