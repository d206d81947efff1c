/*
 * Turns an area of the strip into pixels, whichever chunks hold it. readStripChunks finds the
 * first chunk concerned, hands back a view if that chunk is in memory and holds every line, and
 * otherwise has copyLines fill a new picture chunk by chunk. The search needs the chunks in order
 * of their start.
 */
#include "store/stripchunk.h"

#include <algorithm>

namespace {
constexpr size_t pixelBytes = 3;

// Copies the lines [from, from + count) of `chunk` (its own coordinates) into `into`, a picture
// laid out like the strip whose cross range starts at `crossFrom`.
void copyLines(const StripChunk& chunk, int axis, int cross, int from, int count, int crossFrom, cv::Mat into)
{
    if (chunk.inMemory()) {
        const cv::Rect area = axis == 0 ? cv::Rect(crossFrom, from, into.cols, count)
                                        : cv::Rect(from, crossFrom, count, into.rows);
        chunk.memory(area).copyTo(into);
        return;
    }
    // On disk a chunk is a picture of its own: axis 0, lines x cross; axis 1, cross x lines.
    const long long local = from - chunk.first;
    if (axis == 0) {
        // Full-width rows lie end to end in the file, so one read takes them all.
        if (crossFrom == 0 && into.cols == cross && into.isContinuous()) {
            chunk.file->read(chunk.offset + local * cross * static_cast<long long>(pixelBytes), into.data,
                             into.total() * pixelBytes);
            return;
        }
        for (int y = 0; y < count; ++y)
            chunk.file->read(chunk.offset + ((local + y) * cross + crossFrom) * static_cast<long long>(pixelBytes),
                             into.ptr(y), into.cols * pixelBytes);
        return;
    }
    const long long lines = chunk.lines();
    // Rows on disk are `lines` pixels long here, so one read serves only when each is wanted whole
    // and `into` has no gaps between its rows.
    if (local == 0 && count == lines && into.isContinuous()) {
        chunk.file->read(chunk.offset + crossFrom * lines * static_cast<long long>(pixelBytes), into.data,
                         into.total() * pixelBytes);
        return;
    }
    // Otherwise each row is a separate read: with 400 lines, crossFrom 10, y 2 and local 5, it
    // starts (12 * 400 + 5) * 3 = 14415 bytes past the offset.
    for (int y = 0; y < into.rows; ++y)
        chunk.file->read(chunk.offset + ((crossFrom + y) * lines + local) * static_cast<long long>(pixelBytes),
                         into.ptr(y), count * pixelBytes);
}
} // namespace

cv::Mat readStripChunks(const StripChunks& chunks, int axis, int cross, long long origin, const cv::Rect& area)
{
    if (area.empty() || chunks.empty())
        return cv::Mat();
    const long long from = origin + (axis == 0 ? area.y : area.x);
    const long long to = from + (axis == 0 ? area.height : area.width);
    const int crossFrom = axis == 0 ? area.x : area.y;
    const int crossCount = axis == 0 ? area.width : area.height;

    // The first chunk that reaches past `from`.
    auto chunk = std::upper_bound(chunks.begin(), chunks.end(), from,
                                  [](long long at, const StripChunk& c) { return at < c.start; });
    if (chunk != chunks.begin())
        --chunk;
    const auto localOf = [&](const StripChunk& c, long long at) { return static_cast<int>(at - c.start) + c.first; };

    // Within one chunk in memory: a view, nothing copied.
    if (chunk->inMemory() && to <= chunk->start + chunk->lines()) {
        const int first = localOf(*chunk, from);
        const int count = static_cast<int>(to - from);
        // The view shares the chunk's pixels, so writing to it would change the strip.
        return chunk->memory(axis == 0 ? cv::Rect(crossFrom, first, crossCount, count)
                                       : cv::Rect(first, crossFrom, count, crossCount));
    }
    cv::Mat picture(area.size(), CV_8UC3);
    for (; chunk != chunks.end() && chunk->start < to; ++chunk) {
        const long long begin = std::max(from, chunk->start);
        const long long end = std::min(to, chunk->start + chunk->lines());
        if (begin >= end)
            continue;
        const int at = static_cast<int>(begin - from);
        const int count = static_cast<int>(end - begin);
        // The row or column range is a header onto `picture`, so what copyLines writes lands there
        // directly.
        copyLines(*chunk, axis, cross, localOf(*chunk, begin), count, crossFrom,
                  axis == 0 ? picture.rowRange(at, at + count) : picture.colRange(at, at + count));
    }
    return picture;
}
