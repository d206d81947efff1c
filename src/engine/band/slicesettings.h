#pragma once

#include <limits>

// Which way bands are stacked: rows top to bottom, or columns left to right.
enum class Direction { Rows = 0, Columns = 1 };
// Where a new band joins the strip: after it (bottom or right), or before it (top or left).
enum class AppendSide { Standard = 0, Invert = 1 };

// What a frame gives the strip: the band itself (a slice of rows or columns), one line of its
// means (an average), or one colour (the frame's mean).
enum class BandKind { Slice = 0, Average = 1, MeanColour = 2 };

// Which band of every frame joins the strip, and where.
struct SliceSettings {
    int position = 0; // first row or column of the band; for an angled slit, its signed distance from the centre
    int width = 1;    // its thickness; cut off at the frame's edge
    Direction direction = Direction::Rows;
    AppendSide side = AppendSide::Standard;
    BandKind kind = BandKind::Slice;
    // A slit at an angle: degrees counter-clockwise from the horizontal; NaN for none (rows or
    // columns as `direction` says).
    double angle = std::numeric_limits<double>::quiet_NaN();

    bool isAngled() const { return angle == angle; }
    // The band depends on `position` (the frame's means do not).
    bool takesPosition() const { return kind == BandKind::Slice || (kind == BandKind::Average && width > 1); }

    // The strip's growth axis as the pixel code counts it: 0 for rows, 1 for columns.
    int axis() const { return direction == Direction::Rows ? 0 : 1; }
    bool atFront() const { return side == AppendSide::Invert; }
    // Rows or columns a band takes in a frame `extent` long across its growth axis (at least one).
    int thicknessWithin(int extent) const
    {
        const int thickness = width > 1 ? width : 1;
        if (kind == BandKind::Average)
            return 1;
        if (kind == BandKind::MeanColour || isAngled())
            return thickness;
        return extent - position < thickness ? (extent - position > 1 ? extent - position : 1) : thickness;
    }
    // The position that puts the band's middle on the frame's middle.
    int centredIn(int extent) const
    {
        const int centred = (extent - (width > 1 ? width : 1)) / 2;
        return centred > 0 ? centred : 0;
    }
};
