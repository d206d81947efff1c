/*
 * Holds a fixed stretch of a strip as its own list of chunk headers plus an origin and a count,
 * which size() and read() work from.
 */
#include "store/stripsnapshot.h"

#include <algorithm>

StripSnapshot::StripSnapshot(StripChunks chunks, int axis, int cross)
    : chunks(std::move(chunks)), axis(axis), cross(cross)
{
    if (!this->chunks.empty()) {
        origin = this->chunks.front().start;
        count = this->chunks.back().start + this->chunks.back().lines() - origin;
    }
}

cv::Size StripSnapshot::size() const
{
    if (count == 0)
        return cv::Size();
    const int length = static_cast<int>(count);
    return axis == 0 ? cv::Size(cross, length) : cv::Size(length, cross);
}

cv::Mat StripSnapshot::read(const cv::Rect& area) const
{
    return readStripChunks(chunks, axis, cross, origin, area);
}

StripSnapshot StripSnapshot::lines(long long from, long long to) const
{
    StripSnapshot part = *this;
    // Only the window moves; the chunks stay shared. Of 100 lines, lines(30, 250) starts 30
    // further on and keeps 70.
    part.origin = origin + std::clamp(from, 0LL, count);
    part.count = std::max(0LL, std::min(to, count) - std::clamp(from, 0LL, count));
    return part;
}
