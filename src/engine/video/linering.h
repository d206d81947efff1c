#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class SpillFile;

// The last few versions of every line of a picture: line i keeps its last depths[i], each new one
// taking the place of the oldest, so a line shown late costs only as many copies as it is late.
// The lines that do not fit in the memory budget (the deepest rings go first) are kept in a
// scratch file instead, each ring at a fixed place in it.
class LineRing {
public:
    // Throws std::bad_alloc when memory, or SpillFileError when the scratch folder, cannot hold it.
    LineRing(int lineBytes, const std::vector<int>& depths, long long memoryBudget, const QString& scratchFolder);
    ~LineRing();
    LineRing(const LineRing&) = delete;
    LineRing& operator=(const LineRing&) = delete;

    // The bytes the rings take in all, and those of them past `memoryBudget`, without making them.
    static long long bytesInAll(int lineBytes, const std::vector<int>& depths);
    static long long bytesSpilled(int lineBytes, const std::vector<int>& depths, long long memoryBudget);

    // Keeps `pixels` as version `version` of `line` (versions count up from 0 without gaps).
    void keep(int line, long long version, const std::uint8_t* pixels);
    // Version `version` of `line`, one of its last `depths[line]`: valid until the next call.
    const std::uint8_t* version(int line, long long version);

    long long spilledBytes() const { return spilled; }

private:
    struct Ring {
        int depth = 0;
        bool inMemory = true;
        long long offset = 0; // in `memory` or in the scratch file
    };
    // Which rings stay in memory: the shallowest, as many as the budget holds.
    static std::vector<bool> keptInMemory(int lineBytes, const std::vector<int>& depths, long long memoryBudget);
    long long placeOf(const Ring& ring, long long version) const;

    int lineBytes;
    std::vector<Ring> rings;
    // Mapped, not zeroed: a place is read only once written, so memory is taken as the ring fills,
    // in huge pages where the system gives them (a fault per 4 KiB page costs more than the copy).
    std::uint8_t* memory = nullptr;
    std::size_t memoryBytes = 0;
    std::unique_ptr<SpillFile> scratch;
    std::vector<std::uint8_t> readBack; // a line read from the scratch file
    long long spilled = 0;
};
