#pragma once

#include "store/spillfile.h"

#include <opencv2/core/mat.hpp>

#include <deque>
#include <memory>

// One piece of a strip along its growth axis, in memory or on disk. A strip is a run of them,
// each `lines` rows (axis 0) or columns (axis 1) long and the strip's cross extent wide.
struct StripChunk {
    // In memory: the chunk's picture with room for more lines (axis 0: capacity x cross, axis 1:
    // cross x capacity). Lines once written are never written again, so copies of this header
    // may be read from other threads while the room fills. Empty when the chunk is on disk.
    cv::Mat memory;
    // On disk: `last - first` lines, as a row-major picture of their own, from `offset`.
    std::shared_ptr<const SpillFile> file;
    long long offset = 0;
    int first = 0;        // the lines in use, [first, last), in the chunk's own coordinates
    int last = 0;
    long long start = 0;  // where line `first` lies along the strip, counted from any fixed origin
    bool sealed = false;  // takes no more bands: its room may belong to another strip

    int lines() const { return last - first; }
    bool inMemory() const { return !memory.empty(); }
};

using StripChunks = std::deque<StripChunk>;

// The pixels of `area` (strip coordinates, line 0 at `origin`) of the strip `chunks` make, which
// grows along `axis` and is `cross` wide: a view when they lie in one chunk in memory, otherwise a
// copy. Throws std::runtime_error when a chunk on disk cannot be read.
cv::Mat readStripChunks(const StripChunks& chunks, int axis, int cross, long long origin, const cv::Rect& area);
