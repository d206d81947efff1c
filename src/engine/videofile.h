#pragma once

#include "bandsource.h"

#include <opencv2/core/mat.hpp>

#include <map>
#include <memory>
#include <string>
#include <tuple>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// What a video file says of itself, for the picture as it is shown (its rotation applied).
struct VideoFileInfo {
    int width = 0;
    int height = 0;
    long long frameCount = 0;    // from the container, else duration x frame rate; 0 when unknown
    double durationSeconds = 0;  // 0 when unknown
    double frameRate = 0;        // 0 when unknown
    int rotationDegrees = 0;     // clockwise, as the display matrix asks: 0, 90, 180 or 270
    std::string codecName;
};

// Reads a video file with FFmpeg's libraries, one frame at a time, and hands over the current
// frame, or any band of it, as 8-bit pixels exactly as the ffmpeg command line converts them:
// the stream's own matrix and range, the same scaler flags, and its display matrix applied to
// the decoded planes first, as the command line's automatic rotation does.
class VideoFile : public BandSource {
public:
    VideoFile();
    ~VideoFile() override;
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // Opens a regular file (never a device, pipe or network address). With `lowPriorityDecoding`
    // the decoder's threads run below normal priority. Returns false and sets errorText().
    bool open(const std::string& path, bool lowPriorityDecoding = false);
    const std::string& errorText() const { return error; }
    const VideoFileInfo& info() const { return fileInfo; }

    // Decodes the next frame; false at the end of what the file can give. A frame that cannot
    // be decoded is skipped and counted; at the end of the data the decoder is drained.
    bool nextFrame();
    long long framesRead() const { return frames; }
    int damagedFrames() const { return damaged; }
    // The current frame's time from the start of the stream, in seconds; negative when unknown.
    double frameTime() const { return currentTime; }

    // The current frame, as it is shown.
    cv::Size size() const override;
    // The whole current frame, BGR.
    cv::Mat frame();
    // Rows (axis 0) or columns [first, last) of the current frame, RGB; only they are converted.
    // The pixels stay valid until the next call. Throws std::runtime_error, with the reason, when
    // the frame cannot be converted.
    cv::Mat band(int axis, int first, int last) override;
    bool bandOrderIsRgb() const override { return true; }
    // Why the last conversion failed; empty when none did.
    const std::string& conversionError() const { return conversionFailure; }

private:
    void close();
    bool orientFrame();
    cv::Mat convertRegion(int x, int y, int width, int height); // RGB
    SwsContext* scalerFor(int width, int height);

    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* oriented = nullptr;
    AVFrame* shown = nullptr; // decoded or oriented
    int streamIndex = -1;
    bool draining = false;
    bool finished = false;
    long long frames = 0;
    int damaged = 0;
    double currentTime = -1;
    double timeBase = 0;
    long long startPts = 0;
    std::string error;
    VideoFileInfo fileInfo;

    // How the command line would orient the decoded planes.
    bool transpose = false;
    int transposeMode = 0; // as ffmpeg's transpose filter: 0 cclock_flip, 1 clock, 2 cclock, 3 clock_flip
    bool hflip = false;
    bool vflip = false;

    // One scaler per converted region's size and the frame's format and colours.
    using ScalerKey = std::tuple<int, int, int, int, int>;
    std::map<ScalerKey, SwsContext*> scalers;
    cv::Mat converted; // the last converted region, reused from band to band
    std::string conversionFailure;
};
