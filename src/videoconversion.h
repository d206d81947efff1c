#pragma once

#include <QString>

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <string>

class GuiLink;

// The path as the video library wants it (the file system's own encoding).
std::string localPath(const QString& path);

// What the loader learns of a video file: its reported frame size, frame count and first frame.
struct VideoInfo {
    bool readable = false;
    double width = 0;
    double height = 0;
    long long frameCount = 0;
    cv::Mat firstFrame; // BGR
};
VideoInfo probeVideo(const QString& path);

// The conversion worker's body, run on its own thread: reads every frame of `url` from the first
// and has `appendBand` run on the GUI thread for each, waiting for it before reading the next;
// `appendBand` returns false when the run it belongs to is over. Reports the end through
// `end_callback`, on the GUI thread, once.
void videoToImage(const std::string& url, const std::shared_ptr<GuiLink>& link,
                  const std::function<bool(const cv::Mat&)>& appendBand,
                  const std::function<void()>& end_callback);

// Starts `videoToImage` on a background thread that does not keep the process alive.
void startVideoConversion(const std::string& url, std::shared_ptr<GuiLink> link,
                          std::function<bool(const cv::Mat&)> appendBand,
                          std::function<void()> end_callback);
