#pragma once

#include "run/stripjob.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class DecoderSlot;
class GuiLink;

// What the window asks of a file's conversion, besides the band settings it reads at each band.
struct ConversionRequest {
    QString path;    // a video, or a folder whose images are the frames
    FrameRange range;
    SliceSettings slice;                   // as the run starts; its angle holds for the whole run
    std::optional<PositionPath> movingSlit; // the band's position over the run, when it moves
    std::optional<SpeedCorrection> speed;   // bands to the subject's motion
};

// How a conversion ended.
struct ConversionOutcome {
    bool superseded = false; // stopped before its turn to decode: nothing was opened
    StripJobResult result;   // the run's report (its bands went to the window's strip)
};

// One conversion of a file on a thread of its own: a StripJob whose bands are joined on the GUI
// thread by `joinBand`, one at a time, while the next frame is decoded. Its end is reported once,
// through `reportEnd` on the GUI thread, after the decoder is gone.
//
// Only one decoder runs at a time: a run waits for the decoder slot before opening its file, and a
// run stopped while it waits leaves at once. Every run reports its end, opened or not, so that its
// owner knows when to join it (the destructor joins).
class ConversionRun {
public:
    // Joins the band; `first`: the first band of a reading of the file (the strip begins anew).
    // Returns whether the band had pixels; `goOn` false ends the run.
    using JoinBand = std::function<bool(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin,
                                        bool first, bool& goOn)>;
    using ReportEnd = std::function<void(const ConversionOutcome&)>;

    ConversionRun(const ConversionRequest& request, std::shared_ptr<GuiLink> link, std::shared_ptr<DecoderSlot> slot,
                  JoinBand joinBand, ReportEnd reportEnd);
    // Stops the run and joins its thread. A thread waiting on the GUI thread is released only by
    // the GUI thread or a cut link: destroy a running run there only once the link is cut, or
    // once it has reported its end.
    ~ConversionRun();
    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;

    // The run ends after the band in hand.
    void stop();
    // How far the run has come, as it last said; any thread.
    StripJobProgress progress() const;

private:
    void convert(const ConversionRequest& request, const std::shared_ptr<GuiLink>& link, const JoinBand& joinBand,
                 const ReportEnd& reportEnd);

    std::atomic<bool> stopped{false};
    std::atomic<long long> framesUsed{0};
    std::atomic<double> fraction{-1};
    std::shared_ptr<DecoderSlot> slot;
    std::thread thread;
};
