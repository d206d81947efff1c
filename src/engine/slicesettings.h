#pragma once

// Which way bands are stacked: rows top to bottom, or columns left to right.
enum class Direction { Rows = 0, Columns = 1 };
// Where a new band joins the strip: after it (bottom or right), or before it (top or left).
enum class AppendSide { Standard = 0, Invert = 1 };

// Which band of every frame joins the strip, and where.
struct SliceSettings {
    int position = 0; // first row or column of the band
    int width = 1;    // its thickness; cut off at the frame's edge
    Direction direction = Direction::Rows;
    AppendSide side = AppendSide::Standard;

    // The strip's growth axis as the pixel code counts it: 0 for rows, 1 for columns.
    int axis() const { return direction == Direction::Rows ? 0 : 1; }
    bool atFront() const { return side == AppendSide::Invert; }
    // Rows or columns a band takes in a frame `extent` long across its growth axis (at least one).
    int thicknessWithin(int extent) const
    {
        const int thickness = width > 1 ? width : 1;
        return extent - position < thickness ? (extent - position > 1 ? extent - position : 1) : thickness;
    }
    // The position that puts the band's middle on the frame's middle.
    int centredIn(int extent) const
    {
        const int centred = (extent - (width > 1 ? width : 1)) / 2;
        return centred > 0 ? centred : 0;
    }
};
