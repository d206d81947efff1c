#pragma once

#include "source/livecamera.h"

#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

// A stand-in camera: a capture on a generated video file that loops and delivers at most `fps`
// pictures a second, optionally only its first `limit` pictures (a camera that is unplugged).
// `live` counts the captures not yet released, so a test can see two connections overlap.
class TestCamera : public cv::VideoCapture {
public:
    TestCamera(const std::string& path, double fps, long limit = -1,
               std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0));
    ~TestCamera() override;

    // The stand-in as the camera interface the program records from; nothing when the video
    // cannot be opened.
    static std::unique_ptr<LiveCamera> asCamera(const std::string& path, double fps, long limit = -1,
                                                std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0));

    bool grab() override;
    void release() override;

    std::shared_ptr<std::atomic<int>> live;

private:
    std::chrono::steady_clock::duration period;
    std::chrono::steady_clock::time_point next;
    long limit;
    long delivered = 0;
    bool counted = false;
};
