#pragma once

#include "run/bandsink.h"
#include "video/delaymap.h"
#include "video/slitvideosettings.h"
#include "video/videoencoder.h"

#include <QString>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class DelayedFrames;
class ScanWindow;

// Makes a slit-scan video of a run's frames: every frame handed over gives the output frame of
// the same number, encoded at once; a delayed video's last frames follow in finish(). The frame's
// pixels are taken on the run's thread; the output frame is made and encoded on a thread of the
// sink's own (joined in finish(), discard() and the destructor) while the run decodes the next.
class SlitVideoSink : public BandSink {
public:
    // `delays`: a delayed video's (Displace, Map). `frame`: the size of the input's frames, as
    // shown; `frameRate`: the video's. `sound` empty: none.
    SlitVideoSink(const SlitVideoSettings& settings, std::optional<DelayMap> delays, QString output, cv::Size frame,
                  double frameRate, SoundSource sound);
    ~SlitVideoSink() override;

    // Each frame keeps its input frame's time (the default), or, with false, frames follow one
    // another at the frame rate (a step's video runs faster than its input, as it always has).
    void keepInputTimes(bool keep) { inputTimes = keep; }
    void restart() override;
    void startBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin) override;
    bool finishBand(bool& joined) override;

    // Makes the frames after the last input's (unless the tail is cut) and puts the file in place;
    // a Failure (the reason alone) when it cannot, or when `cancel` is raised. `tailDone` is told
    // after each of the tail's frames.
    Failure finish(bool replaceExisting, const std::function<void()>& committed, const std::atomic<bool>& cancel,
                const std::function<void(long long done, long long all)>& tailDone);
    // Ends without a file.
    void discard();

    // Why the video cannot be made; none while it can.
    const Failure& error() const { return failure; }
    QString soundNote() const { return encoder.soundNote(); }
    long long framesWritten() const { return encoder.framesWritten(); }
    long long framesTaken() const { return static_cast<long long>(inputs.size()); }
    // A line per output frame: "frame,time,first_input_frame,last_input_frame", the input frames
    // by their numbers in the file.
    std::string timesCsv() const;

private:
    bool start(const BandOrigin& first, const SliceSettings& slice);
    // What the output frame needs of the frame handed over: its whole picture, or its band.
    void takePixels(BandSource& frame, const SliceSettings& slice);
    // On the sink's thread: the output frame of the pixels taken, encoded.
    void makeFrame();
    void work();
    void stopWorking();
    // The whole frame, RGB, of the size the video was started with.
    const cv::Mat& wholeFrame(BandSource& frame);
    bool writeFrame(const cv::Mat& frame, std::pair<long long, long long> shownInputs);

    SlitVideoSettings settings;
    std::optional<DelayMap> delays;
    QString output;
    cv::Size frameSize;
    double frameRate;
    SoundSource sound;
    VideoEncoder encoder;
    std::unique_ptr<ScanWindow> window;
    std::unique_ptr<DelayedFrames> delayed;
    bool started = false;
    bool bandJoined = false;
    Failure failure; // written by the sink's thread only while a frame is queued
    // The hand-off to the sink's thread: one frame at a time.
    std::thread worker;
    std::mutex handOff;
    std::condition_variable handOffChanged;
    bool queued = false;
    bool quitting = false;
    cv::Mat taken; // the frame's pixels (whole, or its band), valid until finishBand()
    int takenThickness = 0;
    cv::Mat whole;
    cv::Mat composed; // a delayed video's output frame
    std::vector<BandOrigin> inputs;                        // the frames taken, in order
    std::vector<std::pair<long long, long long>> shown;    // by output frame: indices into `inputs`
    std::vector<double> shownSeconds;                      // by output frame: its time in the video
    bool inputTimes = true;
};
