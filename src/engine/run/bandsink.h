#pragma once

#include "band/bandsource.h"
#include "band/slicesettings.h"
#include "time/bandtimes.h"

// Where a run's bands go: the strips the run keeps, or, when it does not keep them itself, the
// window's strip shown while it grows, a script's band iterator, a slit-scan video. A band is
// handed over in two steps so that the run decodes the next frame while this one's band is cut
// elsewhere: the frame stays untouched from startBand() to finishBand().
class BandSink {
public:
    virtual ~BandSink() = default;
    // The run reads the file again from its start: the bands handed over so far are to be
    // replaced by the ones that follow.
    virtual void restart() {}
    // Cuts the band elsewhere while the run decodes on: the frame is then held for it until
    // finishBand(). A sink that deals with the band at once says no.
    virtual bool overlapsDecoding() const { return true; }
    // Hands over the band of `frame` that `slice` names; the sink may read settings of its own
    // at each band (a position changed while the run goes on).
    virtual void startBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin) = 0;
    // Waits until the band started last has been dealt with: `joined` when it had pixels. False
    // when the run is to end there.
    virtual bool finishBand(bool& joined) = 0;
};
