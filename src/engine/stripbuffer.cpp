/*
 * Keeps the strip as one stretch inside a larger picture, with spare room before and after it.
 * extend() moves an end of the stretch outwards and returns the uncovered part for the caller to
 * fill; when the room there is too small, regrow() first copies the strip into a larger picture.
 * reserve() makes that room ahead of time.
 */
#include "stripbuffer.h"

#include <algorithm>
#include <climits>

namespace {
constexpr int minimumRoom = 256;

int capacityAlong(const cv::Mat& storage, int axis)
{
    return axis == 0 ? storage.rows : storage.cols;
}

cv::Mat alongAxis(const cv::Mat& storage, int axis, int from, int to)
{
    return axis == 0 ? storage.rowRange(from, to) : storage.colRange(from, to);
}

int clampedSum(long long value)
{
    return static_cast<int>(std::min<long long>(value, INT_MAX / 2));
}
} // namespace

int StripBuffer::rows() const
{
    if (isEmpty())
        return 0;
    return axis == 0 ? length : cross;
}

int StripBuffer::cols() const
{
    if (isEmpty())
        return 0;
    return axis == 0 ? cross : length;
}

cv::Mat StripBuffer::picture() const
{
    if (isEmpty())
        return cv::Mat();
    return alongAxis(storage, axis, begin, begin + length);
}

void StripBuffer::clear()
{
    // Release rather than reuse: a save in progress may still hold the old pixels.
    storage.release();
    begin = length = cross = 0;
}

void StripBuffer::reserve(int newAxis, int crossExtent, int bands, bool atFront)
{
    if (bands <= 0 || crossExtent <= 0)
        return;
    if (isEmpty()) {
        axis = newAxis;
        cross = crossExtent;
        const int room = std::max(bands, minimumRoom);
        storage.release();
        storage = newAxis == 0 ? cv::Mat(room, crossExtent, CV_8UC3) : cv::Mat(crossExtent, room, CV_8UC3);
        // A strip that grows at the front starts at the far end and works down towards 0.
        begin = atFront ? room : 0;
        return;
    }
    // A strip that has lines keeps its axis and extent; a request for others is ignored here,
    // while extend() asserts.
    if (newAxis != axis || crossExtent != cross)
        return;
    const int room = atFront ? begin : capacityAlong(storage, axis) - begin - length;
    if (room < bands)
        regrow(bands, atFront);
}

cv::Mat StripBuffer::extend(int newAxis, int crossExtent, int thickness, bool atFront)
{
    // Storage can be there without a strip, after reserve(); it is used if its shape fits, else
    // replaced.
    if (isEmpty() && (storage.empty() || newAxis != axis || crossExtent != cross))
        reserve(newAxis, crossExtent, thickness, atFront);
    else if (isEmpty())
        begin = atFront ? capacityAlong(storage, axis) : 0; // an empty strip may start at either end
    CV_Assert(newAxis == axis && crossExtent == cross);

    const int room = atFront ? begin : capacityAlong(storage, axis) - begin - length;
    if (room < thickness)
        regrow(thickness, atFront);

    if (atFront) {
        // The band lies just before the old first line, so `begin` moves down with it.
        begin -= thickness;
        length += thickness;
        return alongAxis(storage, axis, begin, begin + thickness);
    }
    length += thickness;
    return alongAxis(storage, axis, begin + length - thickness, begin + length);
}

void StripBuffer::regrow(int thickness, bool atFront)
{
    // Geometric growth on the side in use keeps the copies rare: each pixel moves O(1) times.
    const int grownRoom = std::max({length, thickness, minimumRoom});
    // The side not in use keeps its room, up to grownRoom. A strip of 1000 lines at begin 0 with
    // 256 free behind it, extended by 10 at the front, gets 1000 + 1000 + 256 = 2256 lines and
    // begins at 1000.
    const int frontRoom = atFront ? grownRoom : std::min(begin, grownRoom);
    const int backRoom = atFront ? std::min(capacityAlong(storage, axis) - begin - length, grownRoom) : grownRoom;
    const int capacity = clampedSum(static_cast<long long>(frontRoom) + length + backRoom);

    // Allocated before any member changes, so if this throws the strip is as it was.
    cv::Mat grown = axis == 0 ? cv::Mat(capacity, cross, CV_8UC3) : cv::Mat(cross, capacity, CV_8UC3);
    if (length > 0)
        alongAxis(storage, axis, begin, begin + length).copyTo(alongAxis(grown, axis, frontRoom, frontRoom + length));
    // Views handed out earlier keep the old allocation alive and do not see bands joined from now
    // on.
    storage = grown;
    begin = frontRoom;
}
