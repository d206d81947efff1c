#pragma once

#include "band/bandsource.h"
#include "band/slicesettings.h"
#include "store/joinfailure.h"
#include "store/stripbuffer.h"
#include "time/bandtimes.h"

#include <QString>

#include <exception>


// The one path by which a frame's band joins a strip: cut, fit to the strip's extent, BGR to RGB,
// join. The window and the command line both make their strips through it.
class StripComposer {
public:
    // Joins the band of `frame` that `slice` names. Returns false, leaving the strip as it was,
    // when the band has no pixels. Throws when the strip cannot grow (out of memory).
    // `origin`: the frame's number and time, kept with the band in times().
    bool addBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin = {});
    bool addBand(const cv::Mat& frame, const SliceSettings& slice, const BandOrigin& origin = {});
    // Empties the strip and its times.
    void clear();
    // Bands of an empty strip are fitted to `crossExtent` too (0: to the first band's own), so
    // that strips made apart from parts of one file can be joined.
    void fitBandsTo(int crossExtent) { fittedCross = crossExtent; }
    // Joins every band of `other`, a strip of the same direction and extent, after this strip's
    // (before it with `atFront`), with their times; the pixels are shared, not copied.
    void join(const StripComposer& other, bool atFront);

    StripBuffer& strip() { return buffer; }
    const StripBuffer& strip() const { return buffer; }
    // Each band's frame and time, in step with the strip.
    const BandTimes& times() const { return bandTimes; }
    BandTimes& times() { return bandTimes; }

private:
    StripBuffer buffer;
    BandTimes bandTimes;
    int fittedCross = 0;
};
