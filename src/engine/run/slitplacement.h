#pragma once

#include "band/positionpath.h"
#include "band/slicesettings.h"

#include <QString>

#include <opencv2/core/types.hpp>

#include <vector>

// A slit as a run is asked for it: `centred` puts the band in the middle of the frame, whatever
// `slice.position` says.
struct PlacedSlit {
    SliceSettings slice;
    bool centred = false;
};

// Settles a run's slits against its first frame: a centred band's position, and whether each lies
// in the frame at all, with the message that says why not.
class SlitPlacement {
public:
    // `first` is the strip's own slit (moved along `moving` when there is one), `others` those of
    // the further strips. A Failure when a slit lies outside; `note`: a remark on the band to show
    // once (an angled slit cut by the frame's edge).
    static Failure settle(cv::Size frame, const QString& path, PlacedSlit& first, std::vector<PlacedSlit>& others,
                          const PositionPath* moving, QString& note);

private:
    static Failure settleAngled(cv::Size frame, const QString& path, const SliceSettings& slice, QString& note);
    static QString outside(cv::Size frame, const QString& path, int position);
};
