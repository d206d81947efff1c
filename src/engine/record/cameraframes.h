#pragma once

#include "band/picturebandsource.h"
#include "record/framequeue.h"
#include "source/framesource.h"

#include <chrono>
#include <functional>
#include <optional>

class CameraCapture;

// A live camera's pictures as a run's frames, in the order they were grabbed, each at the clock
// time of its grab. It has no length, and cannot seek or be read twice. Between pictures the
// recording's own work is done on the run's thread: `tick` is called before every wait for a
// picture and says how long that wait may last, or nothing when the recording is to end (Ctrl-C,
// a duration reached). The recording also ends when the camera is gone; either way the pictures
// grabbed before the end are its last frames.
class CameraFrames final : public FrameSource {
public:
    using Tick = std::function<std::optional<std::chrono::milliseconds>()>;
    CameraFrames(CameraCapture& capture, Tick tick);

    long long length() const override { return -1; }
    bool next(long long& number, double& seconds) override;
    BandSource* picture(BandOrigin& origin) override;
    long long framesRead() const override { return taken; }
    bool hasClockTimes() const override { return true; }
    QString frameWord() const override { return QStringLiteral("picture"); }
    QString nothingRead() const override { return QStringLiteral("no picture came from the camera"); }
    // The size of the last picture taken; empty before the first.
    cv::Size lastSize() const { return current.img.size(); }

private:
    bool takeWaiting();

    CameraCapture& capture;
    Tick tick;
    bool ending = false;
    FrameRecord current;
    long long taken = 0;
    std::optional<PictureBandSource> held;
};
