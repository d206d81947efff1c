/*
 * Grows a strip of three-byte pixels at either end, as a row of chunks whose oldest move to a
 * scratch file when a memory budget would be passed. A caller asks extend for room and fills the
 * view it gets back; when the end chunk has no room, startChunk has makeRoomFor spill old chunks
 * and then adds a new one. Chunk starts lie on one scale that runs downwards as the strip grows at
 * its front, so lines already placed keep their position. Spilling is decided by `memoryBytes`,
 * which has to follow each change to the chunks.
 */
#include "store/stripbuffer.h"

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace {
// Chunks start small (a short strip stays small) and double up to a size that makes moving one
// to disk a single large write.
constexpr long long firstChunkBytes = 256LL << 10;
// Doubling stops here, though a single band thicker than this still gets a chunk that holds it
// whole.
constexpr long long largestChunkBytes = 16LL << 20;
constexpr long long pixelBytes = 3;

long long memoryOf(const StripChunk& chunk)
{
    return chunk.inMemory() ? static_cast<long long>(chunk.memory.total()) * pixelBytes : 0;
}
} // namespace

StripBuffer::StripBuffer() : budget(defaultMemoryBudget()) {}

long long StripBuffer::defaultMemoryBudget()
{
    // A quarter of the installed memory, in use or not: 4194304 pages of 4096 bytes are 16 GiB and
    // give 4 GiB.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 1LL << 30;
    return static_cast<long long>(pages) * pageSize / 4;
}

int StripBuffer::rows() const
{
    if (isEmpty())
        return 0;
    return axis == 0 ? lines() : cross;
}

int StripBuffer::cols() const
{
    if (isEmpty())
        return 0;
    return axis == 0 ? cross : lines();
}

cv::Mat StripBuffer::region(const cv::Rect& area) const
{
    return readStripChunks(chunks, axis, cross, origin(), area);
}

cv::Mat StripBuffer::picture() const
{
    return isEmpty() ? cv::Mat() : region(cv::Rect(0, 0, cols(), rows()));
}

StripSnapshot StripBuffer::snapshot() const
{
    return isEmpty() ? StripSnapshot() : StripSnapshot(chunks, axis, cross);
}

void StripBuffer::clear()
{
    // Chunks are let go, not reused: a save under way may still read them.
    chunks.clear();
    length = 0;
    memoryBytes = 0;
    nextChunkBytes = 0;
    // The file stays open while copied chunks still hold it through their own `file`.
    spillFile.reset();
    spare.release();
}

void StripBuffer::setMemoryBudget(long long bytes)
{
    // Nothing is spilled here: a smaller budget takes effect at the next new chunk or append.
    budget = std::max(bytes, 1LL);
}

long long StripBuffer::bytesOnDisk() const
{
    long long bytes = 0;
    for (const StripChunk& chunk : chunks)
        if (!chunk.inMemory())
            bytes += static_cast<long long>(chunk.lines()) * cross * pixelBytes;
    return bytes;
}

// The view returned is the chunk's own memory and holds arbitrary old bytes, so the caller has to
// fill all of it.
cv::Mat StripBuffer::extend(int newAxis, int crossExtent, int thickness, bool atFront)
{
    CV_Assert(thickness > 0 && crossExtent > 0);
    // Only an empty strip may take a new axis or width; one with lines in it fails the assertion
    // below.
    if (isEmpty() && (newAxis != axis || crossExtent != cross)) {
        clear();
        axis = newAxis;
        cross = crossExtent;
    }
    CV_Assert(newAxis == axis && crossExtent == cross);

    StripChunk* end = chunks.empty() ? nullptr : atFront ? &chunks.front() : &chunks.back();
    const auto capacity = [this](const StripChunk& chunk) { return axis == 0 ? chunk.memory.rows : chunk.memory.cols; };
    // A chunk at the front is filled from its far end down, so its room is `first`: with `first`
    // at 4, a band of 5 lines needs a new chunk and those 4 lines stay unused.
    const bool fits = end && end->inMemory() && !end->sealed &&
                      (atFront ? end->first >= thickness : capacity(*end) - end->last >= thickness);
    StripChunk& chunk = fits ? *end : startChunk(thickness, atFront);
    if (atFront) {
        chunk.first -= thickness;
        chunk.start -= thickness;
    } else {
        chunk.last += thickness;
    }
    length += thickness;
    const int from = atFront ? chunk.first : chunk.last - thickness;
    return axis == 0 ? chunk.memory.rowRange(from, from + thickness) : chunk.memory.colRange(from, from + thickness);
}

StripChunk& StripBuffer::startChunk(int thickness, bool atFront)
{
    const long long lineBytes = pixelBytes * cross;
    // For lines of 1000 pixels (3000 bytes) and an ample budget, the first chunk is 262144 / 3000
    // = 87 lines and the second 174. A quarter of the budget caps this, so that several chunks fit
    // in it.
    const long long wanted = std::min(nextChunkBytes > 0 ? nextChunkBytes : firstChunkBytes, std::max(budget / 4, lineBytes));
    const int capacity = static_cast<int>(std::clamp<long long>(wanted / lineBytes, thickness, INT_MAX / 4));
    const long long bytes = capacity * lineBytes;
    // Done before the allocation, so that a spilled chunk can leave its memory in `spare` for this
    // one. If the disk refuses, the throw comes before the strip has grown.
    makeRoomFor(bytes, atFront);

    const cv::Size size = axis == 0 ? cv::Size(cross, capacity) : cv::Size(capacity, cross);
    StripChunk chunk;
    chunk.memory = spare.size() == size ? spare : cv::Mat(size, CV_8UC3);
    spare.release();
    chunk.first = chunk.last = atFront ? capacity : 0;
    chunk.start = atFront ? origin() : origin() + length;
    if (atFront)
        chunks.push_front(std::move(chunk));
    else
        chunks.push_back(std::move(chunk));
    memoryBytes += bytes;
    nextChunkBytes = std::min(wanted * 2, largestChunkBytes);
    return atFront ? chunks.front() : chunks.back();
}

void StripBuffer::makeRoomFor(long long bytes, bool growingAtFront)
{
    while (memoryBytes + bytes > budget) {
        // The oldest lines are at the end the strip does not grow at.
        StripChunk* oldest = nullptr;
        if (growingAtFront) {
            const auto found = std::find_if(chunks.rbegin(), chunks.rend(), [](const StripChunk& c) { return c.inMemory(); });
            oldest = found == chunks.rend() ? nullptr : &*found;
        } else {
            const auto found = std::find_if(chunks.begin(), chunks.end(), [](const StripChunk& c) { return c.inMemory(); });
            oldest = found == chunks.end() ? nullptr : &*found;
        }
        if (!oldest)
            return; // a budget below one chunk: the chunk being filled stays in memory
        spill(*oldest);
    }
}

void StripBuffer::spill(StripChunk& chunk)
{
    if (chunk.lines() > 0) {
        if (!spillFile)
            spillFile = std::make_shared<SpillFile>(spillFolder.isEmpty() ? SpillFile::defaultFolder() : spillFolder);
        cv::Mat used = axis == 0 ? chunk.memory.rowRange(chunk.first, chunk.last) : chunk.memory.colRange(chunk.first, chunk.last);
        if (!used.isContinuous())
            used = used.clone(); // columns: just these, as a picture of their own
        chunk.offset = spillFile->append(used.data, used.total() * used.elemSize());
        chunk.file = spillFile;
    }
    // Taken off before the release below, after which total() would be 0.
    memoryBytes -= memoryOf(chunk);
    // Nobody else reads this memory (no view, no snapshot): the next chunk may have it.
    if (chunk.memory.u && chunk.memory.u->refcount == 1 && !chunk.sealed)
        spare = chunk.memory;
    chunk.memory.release();
    // The file holds only the lines used, so the range counts from 0 again: 82 to 87 becomes 0 to
    // 5. `last` is set first because it needs the old `first`.
    chunk.last = chunk.lines();
    chunk.first = 0;
}

void StripBuffer::append(const StripBuffer& other, bool atFront)
{
    if (other.isEmpty())
        return;
    if (isEmpty()) {
        clear();
        axis = other.axis;
        cross = other.cross;
    }
    CV_Assert(other.axis == axis && other.cross == cross);
    const long long at = atFront ? origin() - other.length : origin() + length;
    // Moves the other strip's positions onto this one's scale: with 100 lines from 0 here, a strip
    // starting at -20 is shifted by 120 and begins at 100 when added at the back.
    const long long shift = at - other.origin();
    StripChunks adopted = other.chunks;
    for (StripChunk& chunk : adopted) {
        chunk.start += shift;
        chunk.sealed = true; // its room is the other strip's
        // The pixels are shared, not copied, yet they count towards this strip's budget as well.
        memoryBytes += memoryOf(chunk);
    }
    chunks.insert(atFront ? chunks.begin() : chunks.end(), adopted.begin(), adopted.end());
    length += other.length;
    makeRoomFor(0, atFront);
}

// Growing at the back changes only the last chunk, so all before it are finished: chunks of 87,
// 174 and 30 lines give 261.
int StripBuffer::finishedFrontLines() const
{
    long long finished = 0;
    for (size_t i = 0; i + 1 < chunks.size(); ++i)
        finished += chunks[i].lines();
    return static_cast<int>(finished);
}

// Drops whole chunks, so `count` has to end on a chunk's edge, as a total from finishedFrontLines
// does; ending inside one fails the assertion. The last chunk stays whatever the count.
void StripBuffer::dropFrontLines(int count)
{
    while (count > 0 && chunks.size() > 1) {
        const StripChunk& front = chunks.front();
        CV_Assert(front.lines() <= count);
        count -= front.lines();
        length -= front.lines();
        memoryBytes -= memoryOf(front);
        chunks.pop_front();
    }
}
