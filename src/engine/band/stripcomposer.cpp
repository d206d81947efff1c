#include "band/stripcomposer.h"

#include "band/bandcut.h"
#include "band/bgrframe.h"
#include "band/picturebandsource.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <new>
#include <stdexcept>


bool StripComposer::addBand(const cv::Mat& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    const cv::Mat bgr = toBgrFrame(frame);
    if (bgr.empty())
        return false;
    PictureBandSource source(bgr);
    return addBand(source, slice, origin);
}

void StripComposer::clear()
{
    buffer.clear();
    bandTimes.clear();
}

bool StripComposer::addBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    const int axis = slice.axis();
    cv::Mat band;
    int thickness = 0;
    if (!cutBand(frame, slice, band, thickness))
        return false; // nothing of the frame lies in the band
    const int bandCross = axis == 0 ? band.cols : band.rows;

    if (!buffer.isEmpty() && axis != buffer.growthAxis())
        clear(); // a new direction starts a new strip
    if (buffer.isEmpty())
        bandTimes.clear();
    // A frame of another size must not break the strip: fit its band to the strip's extent.
    const int extent = buffer.isEmpty() ? fittedCross : buffer.crossExtent();
    if (extent > 0 && bandCross != extent) {
        const cv::Size fitted = axis == 0 ? cv::Size(extent, thickness) : cv::Size(thickness, extent);
        cv::Mat resized;
        cv::resize(band, resized, fitted, 0, 0, cv::INTER_AREA);
        band = resized;
    }

    const int cross = axis == 0 ? band.cols : band.rows;
    cv::Mat target = buffer.extend(axis, cross, thickness, slice.atFront());
    // Either writes into the strip in place.
    if (frame.bandOrderIsRgb())
        band.copyTo(target);
    else
        cv::cvtColor(band, target, cv::COLOR_BGR2RGB);
    bandTimes.add(origin, thickness, slice.atFront());
    return true;
}

void StripComposer::join(const StripComposer& other, bool atFront)
{
    if (other.strip().isEmpty())
        return;
    buffer.append(other.strip(), atFront);
    bandTimes.join(other.times(), atFront);
}

