#pragma once

#include "time/bandtimes.h"

#include <QString>

#include <opencv2/core/mat.hpp>

#include <vector>

// A labelled mark of a time scale along a strip.
struct TimeTick {
    double offset; // rows or columns from the strip's start, along its growth axis
    QString label;
};

// The marks for the part [firstOffset, lastOffset) of a strip shown at `pixelsPerLine` screen
// pixels per row or column, at least `spacing` screen pixels apart. The unit follows the zoom, as
// on a video editor's timeline: frames when single frames stand apart, else seconds, minutes or
// hours (times of day for a clock). The work grows with the pixels shown, not with the strip.
std::vector<TimeTick> timeTicks(const BandTimes& times, double firstOffset, double lastOffset, double pixelsPerLine,
                                double spacing);

// The strip with a labelled time scale along its time axis: a band of labels at its left side
// (rows stacked down) or its top (columns stacked right). RGB in, RGB out.
cv::Mat withTimeScale(const cv::Mat& rgb, const BandTimes& times, int growthAxis);
