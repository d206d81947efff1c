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
