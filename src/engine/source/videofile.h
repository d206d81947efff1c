#pragma once

#include "source/libavcalls.h"

#include "band/bandsource.h"
#include "source/videoframe.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

// What a video file says of itself, for the picture as it is shown (its rotation applied).
struct VideoFileInfo {
    int width = 0;
    int height = 0;
    long long frameCount = 0;    // from the container, else duration x frame rate; 0 when unknown
    double durationSeconds = 0;  // 0 when unknown
    double frameRate = 0;        // 0 when unknown
    int rotationDegrees = 0;     // clockwise, as the display matrix asks: 0, 90, 180 or 270
    std::string codecName;
    bool hasSound = false;       // the file has a sound track too
    // A folder of still images taken as frames: each frame's time is the clock time it was taken.
    bool stills = false;
    // Of a still image: its time came without a UTC offset, and was read in the local time zone.
    bool clockZoneGuessed = false;
};

// How the decoder spreads its work over threads.
enum class DecoderThreading {
    Chosen,         // Varnel's choice for the frame size and codec
    LibraryDefault, // libavcodec's own: frame and slice threads, one more than the machine's cores
    OneThread,      // decoding on the calling thread
    FrameThreads,   // `cores` frame threads
    SliceThreads,   // `cores` slice threads
};

struct DecodingOptions {
    // The decoder's threads run below normal priority.
    bool lowPriority = false;
    // The cores this file may use (several files decoded at once share the machine); 0: all.
    int cores = 0;
    DecoderThreading threading = DecoderThreading::Chosen;
    // The largest picture the decoder may allocate, in pixels; 0: the library's own limit. A
    // reader that knows how large a sensible picture is sets it, so a small file that claims
    // gigapixels is refused before its frame is allocated.
    long long maxPixels = 0;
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

    // Opens a regular file (never a device, pipe or network address). Returns false and sets
    // errorText().
    bool open(const std::string& path, const DecodingOptions& options = DecodingOptions());
    const std::string& errorText() const { return error; }
    // False once the file could not be opened, or opened again after a seek.
    bool isOpen() const { return decoder != nullptr; }
    // The last open() failed because the file is a stack of pictures (a multi-page TIFF).
    bool isStack() const { return stackRefused; }
    const VideoFileInfo& info() const { return fileInfo; }

    // Decodes the next frame; false at the end of what the file can give. A frame that cannot
    // be decoded is skipped and counted; at the end of the data the decoder is drained.
    bool nextFrame();
    long long framesRead() const { return frames; }
    int damagedFrames() const { return damaged; }
    // The decoder ran out of memory: no further frame comes.
    bool ranOutOfMemory() const { return outOfMemory; }
    // The current frame's time from the start of the stream, in seconds; negative when unknown.
    double frameTime() const { return currentTime; }

    // Positions the file so that nextFrame() gives the first frame at or after `seconds` (a time as
    // frameTime() tells it), decoding from a keyframe before it rather than from the start. The
    // frames given are those a decoding from the start gives. Returns false, with the file back at
    // its start, when the stream's times cannot be trusted for it (and not open, see isOpen(), with
    // errorText(), when it could not be opened again).
    bool seekTo(double seconds);

    // Numbers every frame, in the order frames are shown, from a pass over the stream's packets
    // (nothing is decoded). False when the packets' timestamps cannot number the frames exactly
    // (a packet without one, two alike); frames are then numbered by counting from the start.
    bool indexFrames();
    long long indexedFrameCount() const { return static_cast<long long>(shownOrder.size()); }
    // The numbers of the indexed frames the container marks as keyframes, ascending.
    const std::vector<long long>& indexedKeyframes() const { return keyframeNumbers; }
    // Opens the file again from its start with other decoding options, keeping its index and
    // the frames it takes.
    bool reopen(const DecodingOptions& options);
    // Takes the index of another opening of the same file, rather than reading the packets again.
    void useIndexOf(const VideoFile& other)
    {
        shownOrder = other.shownOrder;
        keyframeNumbers = other.keyframeNumbers;
    }
    // The time of an indexed frame, as frameTime() would tell it.
    double indexedFrameTime(long long number) const;
    // The first indexed frame at or after `seconds`, and the last before it.
    long long firstIndexedFrameFrom(double seconds) const;
    long long lastIndexedFrameBefore(double seconds) const;
    // The current frame's number: counted from the start, or from the index after a seek; -1 when
    // not known (a seek without an index, or a frame the index does not hold).
    long long frameNumber() const { return currentNumber; }
    // Only frames first, first + step, ... up to last (by number, with an index) will be used: the
    // others are not turned, not handed over when their codec lets a packet be skipped whole, and
    // not decoded when nothing refers to them.
    void takeOnly(long long first, long long last, long long step);
    bool isTaken(long long number) const;

    // The current frame, as it is shown.
    cv::Size size() const override { return current.size(); }
    // The whole current frame, BGR.
    cv::Mat frame() { return current.frame(); }
    // Rows (axis 0) or columns [first, last) of the current frame, RGB; only they are converted.
    // The pixels stay valid until the next call. Throws std::runtime_error, with the reason, when
    // the frame cannot be converted.
    cv::Mat band(int axis, int first, int last) override { return current.band(axis, first, last); }
    bool bandOrderIsRgb() const override { return true; }
    // Why the last conversion failed; empty when none did.
    const std::string& conversionError() const { return current.conversionError(); }
    // Exchanges the current frame with `other`: the caller keeps the frame while the file decodes
    // the next into the other's buffers.
    void exchangeFrame(VideoFrame& other) { current.swap(other); }

    // The decoder threads chosen for a frame size, given the cores to use: {count, FF_THREAD_* type}.
    static std::pair<int, int> chosenThreads(int width, int height, int cores);

private:
    void close();
    // Decodes the next frame into `decoded`, as nextFrame() does, without turning it.
    bool decodeNext();
    // The packet read last is of a frame the run takes (every packet is, with nothing chosen).
    bool packetIsTaken() const;
    // Decodes the first frame, which sets where times and frame numbers start.
    // Back to no file: the state of the last one goes.
    void forget();
    // The file, its container read and its best video stream found.
    bool openContainer(const std::string& path, const DecodingOptions& options);
    bool openDecoder(const DecodingOptions& options);
    // How the stream's display matrix turns its frames, as the command line turns them.
    void readOrientation(AVStream* stream);
    bool isStill() const;
    cv::Size firstFrameSize(const AVFrame* frame);
    void readExifOrientation();
    // Size, rate, duration and frame count as the container says them.
    void readInfo(AVStream* stream);
    void findFirstFrame();
    int64_t timestampOf(const AVFrame* frame) const;
    long long numberOf(int64_t timestamp) const;

    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    VideoFrame current;
    int streamIndex = -1;
    bool draining = false;
    bool intraOnly = false;
    std::string openedPath;
    DecodingOptions openedWith;
    // Every frame's timestamp in the order frames are shown, when indexed.
    std::vector<int64_t> shownOrder;
    std::vector<long long> keyframeNumbers;
    long long currentNumber = -1;
    bool numbersCounted = true; // frame numbers follow from counting frames since the start
    bool frameWaiting = false; // a frame that seekTo() decoded, handed out by the next nextFrame()
    bool firstFrameWaiting = false; // the first frame, decoded by open(), not yet handed out
    int64_t firstTimestamp = INT64_MIN; // its timestamp as the index counts them; none yet
    long long takenFirst = 0;
    long long takenLast = -1; // none: every frame is taken
    long long takenStep = 1;
    bool finished = false;
    long long frames = 0;
    int damaged = 0;
    bool outOfMemory = false;
    double currentTime = -1;
    double timeBase = 0;
    long long startPts = 0;
    std::string error;
    bool stackRefused = false;
    cv::Size firstSize; // of the first picture decoded, which every later one is scaled to
    VideoFileInfo fileInfo;

    // How the command line would orient the decoded planes.
    Orientation orientation;
};
