#pragma once

#include "source/livecamera.h"

#include <memory>

namespace cv {
class VideoCapture;
}

// A camera opened through OpenCV's VideoCapture.
class VideoCaptureCamera final : public LiveCamera {
public:
    explicit VideoCaptureCamera(std::unique_ptr<cv::VideoCapture> capture);
    // The capture as a camera; nothing when it did not open.
    static std::unique_ptr<LiveCamera> ifOpened(std::unique_ptr<cv::VideoCapture> capture);
    ~VideoCaptureCamera() override;
    bool grab(cv::Mat& picture) override;
    cv::Size size() const override;

private:
    std::unique_ptr<cv::VideoCapture> capture;
};
