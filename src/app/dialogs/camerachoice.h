#pragma once

#include "source/livecamera.h"

#include <QString>

#include <memory>

// Which camera the window opens, and what it asks of it. The default is the system's first
// camera at the size and rate it gives by itself.
struct CameraChoice {
    QString device = QStringLiteral("0"); // a number, or a device path such as /dev/video2
    int width = 0;                        // 0: the camera's own
    int height = 0;
    double fps = 0;                       // 0: the camera's own

    bool operator==(const CameraChoice& other) const
    {
        return device == other.device && width == other.width && height == other.height && fps == other.fps;
    }

    // Opens it through OpenCV (V4L2 on Linux) and asks for the size and rate chosen; nothing
    // when it cannot be opened.
    static std::unique_ptr<LiveCamera> open(const CameraChoice& choice);
    // The choice kept from an earlier session (the default when none), and keeping one.
    static CameraChoice stored();
    void store() const;
};
