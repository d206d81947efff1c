#pragma once

#include "band/bandsource.h"
#include "band/slicesettings.h"
#include "time/bandtimes.h"

// Where a run's bands go when the run does not keep the strip itself: the window's strip, shown
// while it grows. A band is handed over in two steps so that the run decodes the next frame while
// this one's band is cut elsewhere: the frame stays untouched from startBand() to finishBand().
class BandSink {
public:
    virtual ~BandSink() = default;
    // The run reads the file again from its start: the bands handed over so far are to be
    // replaced by the ones that follow.
    virtual void restart() {}
    // Hands over the band of `frame` that `slice` names; the sink may read settings of its own
    // at each band (a position changed while the run goes on).
    virtual void startBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin) = 0;
    // Waits until the band started last has been dealt with: `joined` when it had pixels. False
    // when the run is to end there.
    virtual bool finishBand(bool& joined) = 0;
};
