#pragma once

#include <QString>

#include <atomic>

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <string>

class GuiLink;
class VideoFile;

// The path as the file system wants it (its own encoding).
std::string localPath(const QString& path);

// What the loader learns of a video file: the size of its picture as shown, its frame count and
// duration, and its first frame.
struct VideoInfo {
    bool readable = false;
    QString reason; // why it is not readable, in the libraries' words where they give one
    double width = 0;
    double height = 0;
    long long frameCount = 0;
    double durationSeconds = 0;
    cv::Mat firstFrame; // BGR
};
VideoInfo probeVideo(const QString& path);

// How a conversion ended.
struct ConversionOutcome {
    bool opened = false;
    QString reason;          // why the file could not be opened
    long long frames = 0;    // frames decoded and handed over
    int damagedFrames = 0;   // frames that could not be decoded and were skipped
};

// The conversion worker's body, run on its own thread: decodes every frame of `url` from the
// first and has `appendBand` run on the GUI thread for each, waiting for it before decoding the
// next; `appendBand` may ask the file for any band of its current frame, and returns false when
// the run it belongs to is over. Reports the end through `end_callback`, on the GUI thread, once.
// `run` is this conversion's number and `latestRun` the window's latest: at most one worker
// decodes at a time, and one whose run is over leaves at once (before it opens the file, without
// an end report).
void videoToImage(const std::string& url, const std::shared_ptr<GuiLink>& link,
                  const std::shared_ptr<const std::atomic<int>>& latestRun, int run,
                  const std::function<bool(VideoFile&)>& appendBand,
                  const std::function<void(const ConversionOutcome&)>& end_callback);

// Starts `videoToImage` on a background thread.
void startVideoConversion(const std::string& url, std::shared_ptr<GuiLink> link,
                          std::shared_ptr<const std::atomic<int>> latestRun, int run,
                          std::function<bool(VideoFile&)> appendBand,
                          std::function<void(const ConversionOutcome&)> end_callback);
