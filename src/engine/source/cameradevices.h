#pragma once

#include <QString>

#include <vector>

// A camera the system offers: a V4L2 node that captures video.
struct CameraDevice {
    QString path; // /dev/video0
    QString name; // what the driver calls it
};

// The capture devices among `folder`'s video* nodes, in number order (video2 before video10).
// Metadata and output nodes, and anything that is not a device, are left out.
std::vector<CameraDevice> listCameraDevices(const QString& folder = QStringLiteral("/dev"));

// Why `path` cannot serve as a camera ("it is not a camera"), or an empty string when it can.
// A camera number ("0", "2") is always accepted: it is opened as the window opens device 0.
QString cameraDeviceProblem(const QString& device);
// Why a camera that would not open did not, as far as its device tells: "there is no /dev/video5",
// "/dev/video0: Permission denied", else "it did not answer; another program may be using it". A
// number is the system's camera of that number, /dev/videoN.
QString cameraOpenFailure(const QString& device);
