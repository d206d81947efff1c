#pragma once

#include "band/bandsource.h"

#include <opencv2/core/mat.hpp>

#include <map>
#include <string>
#include <tuple>

struct AVFrame;
struct SwsContext;

// How a decoded picture is turned to be shown, as its display matrix asks.
struct Orientation {
    bool transpose = false;
    int transposeMode = 0; // as ffmpeg's transpose filter: 0 cclock_flip, 1 clock, 2 cclock, 3 clock_flip
    bool hflip = false;
    bool vflip = false;
};

// One decoded video frame, as it is shown: it hands over the whole frame, or any band of it, as
// 8-bit pixels exactly as the ffmpeg command line converts them (the stream's own matrix and range,
// the same scaler flags), converting only what is asked for. A frame may be used on another thread
// than its file's, while the file decodes the next one into another frame.
class VideoFrame : public BandSource {
public:
    VideoFrame();
    ~VideoFrame() override;
    VideoFrame(const VideoFrame&) = delete;
    VideoFrame& operator=(const VideoFrame&) = delete;

    // Takes the picture of `frame` (leaving it empty), scaled to `size` when it is another (as
    // stored, before it is turned), and turns it; false when it cannot be scaled or turned.
    bool take(AVFrame* frame, const Orientation& turn, cv::Size size = cv::Size());
    void release();
    void swap(VideoFrame& other) noexcept;
    bool isEmpty() const { return shown == nullptr; }

    // The frame's time from the start of its stream, in seconds (negative when unknown); its
    // number, in the order frames are shown (-1 when unknown); and how many frames its file had
    // given with it.
    double time() const { return frameTime; }
    long long number() const { return frameNumber; }
    long long ordinal() const { return frameOrdinal; }
    void setPlace(double time, long long number, long long ordinal)
    {
        frameTime = time;
        frameNumber = number;
        frameOrdinal = ordinal;
    }

    cv::Size size() const override;
    // The whole frame, BGR.
    cv::Mat frame();
    // Rows (axis 0) or columns [first, last), RGB; only they are converted. The pixels stay valid
    // until the next call. Throws std::runtime_error, with the reason, when the frame cannot be
    // converted.
    cv::Mat band(int axis, int first, int last) override;
    bool bandOrderIsRgb() const override { return true; }
    // Why the last conversion failed; empty when none did.
    const std::string& conversionError() const { return conversionFailure; }

private:
    bool orientFrame();
    // The decoded picture scaled to `size` and converted to RGB in one step, as the command line's
    // scale filter does when a stream's pictures change size.
    bool fitTo(cv::Size size);
    cv::Mat convertRegion(int x, int y, int width, int height); // RGB
    // Converts rows or columns [from, to) of the frame and keeps them as the region converted.
    cv::Mat convertedBand(int axis, int from, int to);
    // Rows or columns [first, last) of the region last converted, when it holds them with the
    // margin a conversion of their own would have; empty when it does not.
    cv::Mat fromConvertedRegion(int axis, int first, int last, int from, int to) const;
    SwsContext* scalerFor(int width, int height);

    AVFrame* decoded = nullptr;
    AVFrame* oriented = nullptr;
    AVFrame* shown = nullptr; // decoded or oriented
    Orientation orientation;
    double frameTime = -1;
    long long frameNumber = -1;
    long long frameOrdinal = 0;

    // One scaler per converted region's size and the frame's format and colours.
    using ScalerKey = std::tuple<int, int, int, int, int>;
    std::map<ScalerKey, SwsContext*> scalers;
    cv::Mat converted; // the last converted region, reused from band to band
    // What `converted` holds of this frame: rows (axis 0) or columns [from, to), or the whole
    // frame; nothing once the frame changes. The slits of one frame share it.
    struct ConvertedRegion {
        int axis = -1; // -1: nothing of this frame
        int from = 0;
        int to = 0;
        bool whole = false;
    };
    ConvertedRegion region;
    std::string conversionFailure;
};
