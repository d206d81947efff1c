#pragma once

#include "store/stripchunk.h"
#include "store/stripsnapshot.h"

#include <QString>

#include <opencv2/core/mat.hpp>

#include <memory>

// The growing strip: an RGB picture that bands join at either end of its growth axis. It is kept
// as a run of chunks along that axis; joining a band writes only the band, into room the chunk
// at that end keeps (untouched room is never paged in), and pixels once written never move in
// memory. Past a memory budget the oldest chunks (the end the strip does not grow at) move to a
// scratch file, so a strip may be far longer than memory: reading, viewing and saving take any
// area from wherever its chunks are.
class StripBuffer {
public:
    StripBuffer();

    bool isEmpty() const { return length == 0; }
    // 0: bands are rows stacked top to bottom; 1: bands are columns stacked left to right.
    int growthAxis() const { return axis; }
    // Rows for axis 0, columns for axis 1; 0 when empty.
    int crossExtent() const { return isEmpty() ? 0 : cross; }
    int rows() const;
    int cols() const;
    // Rows for axis 0, columns for axis 1.
    int lines() const { return static_cast<int>(length); }

    // The pixels of `area` (inside the strip): a view when they are in one chunk in memory,
    // otherwise a copy. Throws std::runtime_error when the scratch file cannot be read.
    cv::Mat region(const cv::Rect& area) const;
    // All of it as one picture (a copy unless it is one chunk): for small strips and for tests.
    cv::Mat picture() const;
    // The strip as it is now, to be read from another thread (see StripSnapshot).
    StripSnapshot snapshot() const;

    void clear();
    // Returns the region, `thickness` thick, where the next band goes: after the strip, or before
    // it with `atFront`. The caller fills it. An empty strip takes `axis` and `crossExtent`;
    // otherwise they must match the strip's. Throws when the strip cannot grow: memory or the
    // scratch file ran out (the strip is then as it was).
    cv::Mat extend(int axis, int crossExtent, int thickness, bool atFront);
    // Joins the lines of `other` (same axis and extent) after this strip's, or before them with
    // `atFront`. Chunks are shared, not copied. Throws as extend() does.
    void append(const StripBuffer& other, bool atFront);

    // Lines at the front that no later band can touch, whole chunks only (a strip that grows at
    // the back), and their release: for writing a strip out while it is made.
    int finishedFrontLines() const;
    void dropFrontLines(int count);

    // The bytes of pixels the strip may keep in memory before chunks go to the scratch file.
    void setMemoryBudget(long long bytes);
    long long memoryBudget() const { return budget; }
    // Where the scratch file goes (made when first needed). Default: SpillFile::defaultFolder().
    void setSpillFolder(const QString& folder) { spillFolder = folder; }
    long long bytesInMemory() const { return memoryBytes; }
    long long bytesOnDisk() const;

    // A quarter of the machine's physical memory.
    static long long defaultMemoryBudget();

private:
    StripChunk& startChunk(int thickness, bool atFront);
    // Moves memory chunks, oldest first, to the scratch file until `bytes` more fit in the budget.
    void makeRoomFor(long long bytes, bool growingAtFront);
    void spill(StripChunk& chunk);
    long long origin() const { return chunks.empty() ? 0 : chunks.front().start; }

    StripChunks chunks;
    int axis = 0;
    int cross = 0;
    long long length = 0;
    long long budget;
    long long memoryBytes = 0;   // pixels of chunks in memory, room included
    long long nextChunkBytes = 0;
    QString spillFolder;
    std::shared_ptr<SpillFile> spillFile;
    cv::Mat spare;               // a spilled chunk's memory, kept for the next chunk
};
