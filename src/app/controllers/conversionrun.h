#pragma once

#include "run/stripjob.h"

#include <QString>

#include <atomic>
#include <functional>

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

// One conversion of a file, run on a BackgroundTask's thread: a StripJob whose bands are joined on
// the GUI thread by `joinBand`, one at a time, while the next frame is decoded.
//
// Only one decoder runs at a time: a run waits for the decoder slot before opening its file, and a
// run stopped while it waits leaves at once (its stopper wakes the slot).
class ConversionRun {
public:
    // Joins the band; `first`: the first band of a reading of the file (the strip begins anew).
    // Returns whether the band had pixels; `goOn` false ends the run.
    using JoinBand = std::function<bool(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin,
                                        bool first, bool& goOn)>;
    // How far the run has come, as it last said; read from any thread.
    struct Progress {
        std::atomic<long long> framesUsed{0};
        std::atomic<double> fraction{-1};
        StripJobProgress now() const;
    };

    // Runs to the end, or until `stop`; the decoder and its threads are gone, and the slot free,
    // when it returns.
    static ConversionOutcome convert(const ConversionRequest& request, GuiLink& link, DecoderSlot& slot,
                                     const std::atomic<bool>& stop, const JoinBand& joinBand, Progress& progress);
};
