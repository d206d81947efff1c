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
};
