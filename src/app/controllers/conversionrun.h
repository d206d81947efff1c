#pragma once

#include "run/scan.h"

#include <QString>

#include <atomic>
#include <functional>

class DecoderSlot;
class GuiLink;

// How a conversion ended.
struct ConversionOutcome {
    bool superseded = false; // stopped before its turn to decode: nothing was opened
    ScanResult result;   // the run's report (its bands went to the window's strip)
};

// One conversion of a file, run on a BackgroundTask's thread: a Scan whose bands are joined on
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
        ScanProgress now() const;
    };

    // Runs to the end, or until `stop`; the decoder and its threads are gone, and the slot free,
    // when it returns.
    static ConversionOutcome convert(const ScanRequest& request, GuiLink& link, DecoderSlot& slot,
                                     const std::atomic<bool>& stop, const JoinBand& joinBand, Progress& progress);
};
