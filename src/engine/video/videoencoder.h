#pragma once

#include "output/outputfile.h"
#include "video/audiocopy.h"
#include "video/slitvideosettings.h"

#include <QString>

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct SwsContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;

// Where the input's sound comes from, for a video that copies it.
struct SoundSource {
    QString path;
    double startSeconds = 0; // the time of the first frame shown
};

// Writes RGB frames to a video file with FFmpeg's libraries: the container from the file's
// extension, H.264, VP9 or lossless FFV1, the input's sound copied beside them. All or nothing, as
// OutputFile writes: the file appears only when finish() commits it.
class VideoEncoder {
public:
    VideoEncoder();
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Why `codec` cannot be written to `path` (an extension with no container, or a container that
    // does not take the codec); empty when it can.
    static QString outputProblem(const QString& path, VideoCodec codec);
    // The codec written when none is asked for: VP9 for WebM, H.264 elsewhere.
    static VideoCodec codecFor(const QString& path, VideoCodec asked);
    // Lossless FFV1 keeps every pixel; H.264 and VP9 sample colour at half size in both directions,
    // so their frames have even sides: the frame written for one of `frame`.
    static cv::Size encodedSize(cv::Size frame, VideoCodec codec);
    // HD, whose colours players take as BT.709 (below it, BT.601): 1280 wide or 720 high or more.
    static bool isHd(cv::Size frame) { return frame.width >= 1280 || frame.height >= 720; }

    // Starts the file: frames of `frame` (cut to encodedSize()), `frameRate` a second. `sound`
    // empty: none.
    Failure open(const QString& path, cv::Size frame, double frameRate, const SlitVideoSettings& settings,
              const SoundSource& sound);
    // Encodes the next frame (RGB, of open()'s size) at `seconds` from the first (negative: one
    // frame after the one before).
    Failure write(const cv::Mat& rgb, double seconds = -1);
    // Encodes what the codec holds back, copies the sound up to `soundSeconds` of the video, ends
    // the file and puts it in place.
    Failure finish(double soundSeconds, bool replaceExisting, const std::function<void()>& committed = {});
    // Ends without a file.
    void discard();

    // A remark on the sound to show once (left out, and why); empty when none.
    QString soundNote() const { return note; }
    long long framesWritten() const { return written; }

private:
    // open() once: with `sound`, or none.
    Failure start(const QString& path, cv::Size frame, double frameRate, const SlitVideoSettings& settings,
                  const SoundSource& sound);
    Failure openCodec(cv::Size frame, double frameRate, const SlitVideoSettings& settings, VideoCodec codec);
    bool openSound(const SoundSource& sound, const QString& container);
    Failure fillFrame(const cv::Mat& rgb);
    // Sends `frame` (nullptr: the end) and writes the packets that come out.
    Failure encode(AVFrame* frame);
    // Keeps the failure: the disk's own words when a write was refused, else `what` with the
    // library's reason for `code` (0: none).
    Failure failed(const QString& what, int code);
    void close();

    std::unique_ptr<OutputFile> file;
    AVFormatContext* muxer = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    cv::Mat i420; // a frame converted for H.264 and VP9
    SwsContext* hdScaler = nullptr; // RGB to BT.709 4:2:0, for HD frames
    AudioCopy audio;
    bool withSound = false;
    bool soundRefused = false; // the muxer would take the sound only as an experiment
    bool headerWritten = false;
    long long written = 0;
    long long lastPts = -1;
    Failure error;
    QString note;
};
