#pragma once

#include <limits>

// The slit the Slit dialog sets for file conversions: tilted, moving from one position to another
// over the run, or both. Positions are the form's (a row or column; for a tilted slit, where it
// crosses the frame's centre line).
struct SlitChoice {
    double angle = std::numeric_limits<double>::quiet_NaN(); // degrees counter-clockwise; NaN: none
    bool moves = false;
    int from = 0; // the position at the first frame taken
    int to = 0;   // and at the last

    bool isAngled() const { return angle == angle; }
};
