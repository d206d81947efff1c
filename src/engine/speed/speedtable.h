#pragma once

#include "store/failure.h"

#include <QString>

#include <string>
#include <vector>

// The subject's motion at one frame: seconds from the first frame, and the pixels it moved since
// the frame before (positive towards the start of the frame's time axis: leftwards for columns,
// upwards for rows; negative the other way).
struct SpeedSample {
    double seconds = 0;
    double pixelsPerFrame = 0;
    double confidence = 1; // of a measured motion; a table's are taken as sure
    int line = 0;          // of a table read: its line in the file, for messages
};

// A table of the subject's motion, one line per frame, as --speed reads it and --speed-log
// writes it: a header line "time,pixels_per_frame" (further columns are let be), then numbers.
class SpeedTable {
public:
    // A Failure (which line, and why) when the text is not such a table.
    static Failure parse(const std::string& text, SpeedTable& table);
    static Failure read(const QString& path, SpeedTable& table);
    // The table as --speed-log writes it: time, pixels_per_frame, confidence.
    std::string csv() const;

    void add(const SpeedSample& sample) { samples.push_back(sample); }
    bool isEmpty() const { return samples.empty(); }
    long long count() const { return static_cast<long long>(samples.size()); }
    // The line nearest `seconds` (half a frame either side); null for an empty table.
    const SpeedSample* nearest(double seconds) const;
    // The motion at the line nearest `seconds`.
    double pixelsAt(double seconds) const;
    double firstSeconds() const { return samples.empty() ? 0 : samples.front().seconds; }
    double lastSeconds() const { return samples.empty() ? 0 : samples.back().seconds; }

private:
    std::vector<SpeedSample> samples; // in time order
};
