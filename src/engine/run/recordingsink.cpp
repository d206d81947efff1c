/*
 * Joins bands to a recording until one fails; that failure is kept, later bands are not added, and
 * finishBand() returns false.
 */
#include "run/recordingsink.h"

void RecordingSink::startBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    last = cannotGrow ? Recording::Joined() : recording.addBand(frame, slice, origin);
    if (last.failure)
        cannotGrow = last.failure;
}

bool RecordingSink::finishBand(bool& joined)
{
    if (cannotGrow)
        return false;
    joined = last.band;
    return true;
}
