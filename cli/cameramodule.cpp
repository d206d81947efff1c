// The cameras of the command line, loaded only when it records from one: OpenCV's video
// libraries and the V4L2 code behind them are no part of an ordinary start.
#include "cameraopener.h"
#include "videocapturecamera.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>

extern "C" __attribute__((visibility("default"))) LiveCamera* varnelOpenCamera(const char* device, int width, int height,
                                                                               double fps)
{
    try {
        // The command line says itself why a camera cannot be opened, in one line.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
        return VideoCaptureCamera::ifOpened(openCamera(device, width, height, fps)).release();
    } catch (const std::exception&) {
        return nullptr;
    }
}
