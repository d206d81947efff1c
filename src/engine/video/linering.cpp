/*
 * Stores the latest versions of each line in a ring of fixed slots, in one memory mapping for the
 * shallow lines and in a scratch file for the rest. keptInMemory() decides the split for both the
 * constructor and bytesSpilled(), so the forecast matches what is reserved. keep() overwrites the
 * oldest slot of a line, and version() reads one back.
 */
#include "video/linering.h"

#include "store/spillfile.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

std::vector<bool> LineRing::keptInMemory(int lineBytes, const std::vector<int>& depths, long long memoryBudget)
{
    std::vector<size_t> shallowFirst(depths.size());
    std::iota(shallowFirst.begin(), shallowFirst.end(), size_t{0});
    // Shallow lines go first so that as many lines as possible fit. With 10 bytes a line, depths
    // 5, 1, 3 and a budget of 45, the last two take 40 and the first is spilled.
    std::stable_sort(shallowFirst.begin(), shallowFirst.end(), [&](size_t a, size_t b) { return depths[a] < depths[b]; });
    std::vector<bool> kept(depths.size(), false);
    long long used = 0;
    for (size_t line : shallowFirst) {
        const long long bytes = static_cast<long long>(depths[line]) * lineBytes;
        // The lines left are at least as deep, so none of them would fit either.
        if (used + bytes > memoryBudget)
            break;
        used += bytes;
        kept[line] = true;
    }
    return kept;
}

long long LineRing::bytesInAll(int lineBytes, const std::vector<int>& depths)
{
    long long bytes = 0;
    for (int depth : depths)
        bytes += static_cast<long long>(depth) * lineBytes;
    return bytes;
}

long long LineRing::bytesSpilled(int lineBytes, const std::vector<int>& depths, long long memoryBudget)
{
    const std::vector<bool> kept = keptInMemory(lineBytes, depths, memoryBudget);
    long long bytes = 0;
    for (size_t line = 0; line < depths.size(); ++line)
        if (!kept[line])
            bytes += static_cast<long long>(depths[line]) * lineBytes;
    return bytes;
}

LineRing::LineRing(int lineBytes, const std::vector<int>& depths, long long memoryBudget, const QString& scratchFolder)
    : lineBytes(lineBytes), rings(depths.size()), readBack(static_cast<size_t>(lineBytes))
{
    const std::vector<bool> kept = keptInMemory(lineBytes, depths, memoryBudget);
    long long inMemory = 0;
    for (size_t line = 0; line < depths.size(); ++line) {
        Ring& ring = rings[line];
        ring.depth = depths[line];
        ring.inMemory = kept[line];
        const long long bytes = static_cast<long long>(ring.depth) * lineBytes;
        // Offsets count from zero separately in each store, so they mean nothing without
        // `inMemory`.
        ring.offset = ring.inMemory ? inMemory : spilled;
        (ring.inMemory ? inMemory : spilled) += bytes;
    }
    if (inMemory > 0) {
        const auto bytes = static_cast<std::size_t>(inMemory);
        void* start = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (start == MAP_FAILED)
            throw std::bad_alloc();
        ::madvise(start, bytes, MADV_HUGEPAGE); // a hint: without it the ring works the same
        memory = static_cast<std::uint8_t*>(start);
        memoryBytes = bytes;
    }
    if (spilled > 0) {
        scratch = std::make_unique<SpillFile>(scratchFolder.isEmpty() ? SpillFile::defaultFolder() : scratchFolder);
        scratch->reserve(spilled);
    }
}

LineRing::~LineRing()
{
    if (memory)
        ::munmap(memory, memoryBytes);
}

// Versions 4 and 7 of a ring of depth 3 share slot 1, so 4 is gone once 7 is kept. The depth must
// not be 0, as it divides here.
long long LineRing::placeOf(const Ring& ring, long long version) const
{
    return ring.offset + (version % ring.depth) * lineBytes;
}

void LineRing::keep(int line, long long version, const std::uint8_t* pixels)
{
    const Ring& ring = rings[static_cast<size_t>(line)];
    if (ring.depth == 0)
        return;
    if (ring.inMemory)
        std::memcpy(memory + placeOf(ring, version), pixels, static_cast<size_t>(lineBytes));
    else
        scratch->writeAt(placeOf(ring, version), pixels, static_cast<size_t>(lineBytes));
}

// The caller must ask for a version still held; this is not checked. Spilled lines share one
// buffer, so the pointer lasts until the next spilled read; one into memory lasts until its slot
// is overwritten.
const std::uint8_t* LineRing::version(int line, long long version)
{
    const Ring& ring = rings[static_cast<size_t>(line)];
    if (ring.inMemory)
        return memory + placeOf(ring, version);
    scratch->read(placeOf(ring, version), readBack.data(), readBack.size());
    return readBack.data();
}
