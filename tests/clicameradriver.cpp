// varnel-cli with a stand-in camera: a paced generated video behind the camera interface, so that
// tests can record, interrupt and kill a real command-line process without a camera.
//
// clicameradriver VIDEO FPS LIMIT [varnel-cli arguments...]
// LIMIT: pictures before the camera goes silent (unplugged); -1 for none. Every request is
// written to stderr as "camera request: DEVICE WxH FPS"; camera 0 is the only one.
#include "clirun.h"
#include "testcamera.h"
#include "videocapturecamera.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fputs("usage: clicameradriver VIDEO FPS LIMIT [varnel-cli arguments...]\n", stderr);
        return 2;
    }
    const std::string video = argv[1];
    const double fps = std::atof(argv[2]);
    const long limit = std::atol(argv[3]);
    std::vector<char*> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + 4, argv + argc);
    arguments.push_back(nullptr);
    int count = static_cast<int>(arguments.size()) - 1;
    return runCli(count, arguments.data(), [&](const CameraRequest& request) -> std::unique_ptr<LiveCamera> {
        std::fprintf(stderr, "camera request: %s %dx%d %g\n", request.device.c_str(), request.width, request.height,
                     request.fps);
        if (request.device != "0") // the only camera there is
            return nullptr;
        auto camera = std::make_unique<TestCamera>(video, fps, limit);
        if (!camera->isOpened())
            return nullptr;
        return std::make_unique<VideoCaptureCamera>(std::move(camera));
    });
}
