#pragma once

#include "store/picturesource.h"
#include "store/stripchunk.h"

// A strip as it was at one moment: the pixels it held then, readable from any thread while the
// strip goes on growing, is cleared or is gone. It shares the strip's chunks rather than copying
// them, and keeps a scratch file alive for as long as it needs it.
class StripSnapshot final : public PictureSource {
public:
    StripSnapshot() = default;
    StripSnapshot(StripChunks chunks, int axis, int cross);

    cv::Size size() const override;
    cv::Mat read(const cv::Rect& area) const override;

    int growthAxis() const { return axis; }
    long long length() const { return count; }
    // The lines [from, to) along the growth axis, as a picture of their own.
    StripSnapshot lines(long long from, long long to) const;

private:
    StripChunks chunks;
    int axis = 0;
    int cross = 0;
    long long origin = 0; // where line 0 lies in the chunks' coordinates
    long long count = 0;
};
