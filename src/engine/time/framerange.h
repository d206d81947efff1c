#pragma once

#include <QString>

#include <optional>

// Which frames of a file are taken: from the first to the last (both included), every `step`th.
// A bound is a frame number (from 0) or a time in seconds: `from` takes the first frame at or
// after its time, `to` the last frame before its time.
struct FrameRange {
    struct Bound {
        bool isFrame = true;
        long long frame = 0;
        double seconds = 0;
    };
    std::optional<Bound> from;
    std::optional<Bound> to;
    long long step = 1;
};

// Parses a bound as the command line writes it: "300f", "12.5", "12.5s", "mm:ss[.fff]" or "hh:mm:ss[.fff]".
std::optional<FrameRange::Bound> parseFrameBound(const QString& text);
