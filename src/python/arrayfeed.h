#pragma once

#include "source/framefeed.h"

#include <pybind11/pybind11.h>

#include <optional>

// The frames a script hands to varnel.scan: an iterable of H x W x 3 uint8 arrays (RGB), with
// their times when given. The job pulls them on its own thread, taking the GIL for each.
class ArrayFeed : public FrameFeed {
public:
    // `times`: seconds, one per frame (any iterable of numbers), or None.
    ArrayFeed(const pybind11::object& frames, const pybind11::object& times);
    ~ArrayFeed() override;

    long long count() const override { return frames; }
    bool hasTimes() const { return !times.is_none(); }
    // Times below zero are handed on this much later, so that every time is one; the strip's
    // zero takes it back.
    double timesOffset() const { return offset; }
    bool next(cv::Mat& bgr, double& seconds) override;
    // Raises, on the calling thread, what went wrong while the frames were pulled.
    void raiseFailure();

private:
    pybind11::object iterator;
    pybind11::object times;
    long long frames = -1;
    long long index = 0;
    double offset = 0;
    std::optional<pybind11::error_already_set> failure;
};
