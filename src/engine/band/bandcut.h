#pragma once

#include "band/bandsource.h"
#include "band/slicesettings.h"

#include <opencv2/core/mat.hpp>

#include <vector>

// Where an angled slit crosses a frame: the points p(t) = origin + t * step for t = first..last,
// every one inside the frame (pixel centres at whole coordinates).
struct SlitLine {
    cv::Point2d origin; // the point nearest the frame's centre
    cv::Point2d step;   // one pixel along the line, in the order the band lays its samples
    cv::Point2d normal; // one pixel across it, towards greater `position`
    int first = 0;
    int last = -1;
    int samples() const { return last - first + 1; }
};
// The line `slice` names (its angle, at its position from the centre) in a frame of `size`, and
// the `width` lines beside it: the samples all of them have inside the frame. No samples when the
// line misses the frame.
SlitLine slitLineIn(cv::Size size, const SliceSettings& slice);

// The band `slice` takes from `frame`, as it joins the strip: laid along the strip's cross axis
// (a row for rows, a column for columns), `thickness` lines thick, in the frame's channel order.
// False when the band has no pixels (it lies outside the frame).
//
// A slice is the rows or columns [position, position + width). An average band is one line: each
// pixel the mean of its column (rows) or row (columns) over the whole frame, or over the band's
// rows or columns when width > 1. A mean-colour band is the whole frame's mean colour, width lines
// thick. Means are of the 8-bit values as they are (gamma-encoded), rounded half up. An angled
// band is sampled along its line with bilinear interpolation, one line per width step.
bool cutBand(BandSource& frame, const SliceSettings& slice, cv::Mat& band, int& thickness);

// A band mode: what a frame gives the strip. One row of bandModes() each; the command line's
// --band and the window's Band menu are both made from that table.
struct BandMode {
    BandKind kind;
    const char* name;       // the command line's word for it
    const char* menuText;   // the Band menu's
    const char* actionName; // the Band menu action's object name
    const char* help;       // what it takes, for the command line's help
    bool (*cut)(BandSource& frame, const SliceSettings& slice, cv::Mat& band, int& thickness);
};
// In the order the menu and the help show them; the first is the default.
const std::vector<BandMode>& bandModes();
const BandMode& bandMode(BandKind kind);
