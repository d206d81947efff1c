#pragma once

#include <opencv2/core/mat.hpp>

// The growing strip: an RGB picture that bands join at either end of its growth axis. It lives
// inside a larger allocation with spare room at both ends, so joining a band writes only the band
// (amortized O(band)), and pixels once written never move until the room runs out. Untouched room
// is never paged in, so it costs address space, not memory.
class StripBuffer {
public:
    bool isEmpty() const { return length == 0; }
    // 0: bands are rows stacked top to bottom; 1: bands are columns stacked left to right.
    int growthAxis() const { return axis; }
    // Rows for axis 0, columns for axis 1; 0 when empty.
    int crossExtent() const { return isEmpty() ? 0 : cross; }
    int rows() const;
    int cols() const;
    // The strip's pixels, RGB, a view into the buffer (its step may exceed 3 x width).
    cv::Mat picture() const;

    void clear();
    // Makes room for `bands` more rows or columns of `crossExtent` pixels on the side that
    // `atFront` names, so that many bands join without moving the strip.
    void reserve(int axis, int crossExtent, int bands, bool atFront);
    // Returns the region, `thickness` thick, where the next band goes: after the strip, or before
    // it with `atFront`. The caller fills it. An empty strip takes `axis` and `crossExtent`;
    // otherwise they must match the strip's.
    cv::Mat extend(int axis, int crossExtent, int thickness, bool atFront);

private:
    void regrow(int thickness, bool atFront);

    cv::Mat storage;   // rows x cross (axis 0) or cross x columns (axis 1)
    int axis = 0;
    int cross = 0;
    int begin = 0;     // strip occupies [begin, begin + length) along the growth axis
    int length = 0;
};
