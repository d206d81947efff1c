#pragma once

#include "source/videofile.h"

#include <QString>

#include <opencv2/core/mat.hpp>

#include <string>

// The path as the file system wants it (its own encoding).
std::string localPath(const QString& path);

// The message for a video that cannot be read, the same wherever it is shown.
QString cannotOpenMessage(const QString& path, const QString& reason);

// What opening a video file tells before it is converted: whether it can be read (and if not,
// why, in the libraries' words where they give one), what it says of itself, and its first frame.
struct VideoProbe {
    bool readable = false;
    QString reason;
    VideoFileInfo info;  // the size of the first frame as shown, its count and duration
    cv::Mat firstFrame;  // BGR
};
VideoProbe probeVideo(const QString& path);
