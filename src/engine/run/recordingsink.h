#pragma once

#include "record/recording.h"
#include "run/bandsink.h"
#include "store/joinfailure.h"

#include <optional>

// A run's bands joined to a recording (kept in its recovery log, cut into its rolling pieces) on
// the run's thread, as they come.
class RecordingSink final : public BandSink {
public:
    explicit RecordingSink(Recording& recording) : recording(recording) {}

    bool overlapsDecoding() const override { return false; }
    void startBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin) override;
    // False, ending the run, once the strip cannot grow: failure() says why.
    bool finishBand(bool& joined) override;

    const std::optional<JoinFailure>& failure() const { return cannotGrow; }

private:
    Recording& recording;
    Recording::Joined last;
    std::optional<JoinFailure> cannotGrow;
};
