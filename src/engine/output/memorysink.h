/*
 * Acts as a seekable file in a byte vector, with one position shared by reading and writing.
 * Writing in the middle overwrites and keeps what follows; writing at the end grows the vector.
 */
#pragma once

#include "output/bytesink.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

// Bytes kept in memory: for small pictures and for the tests.
class MemorySink final : public ByteSink {
public:
    bool write(const void* data, std::size_t size) override
    {
        try {
            // Grows only when needed. After a seek past the end the gap is filled with zeros: 10
            // bytes, a seek to 14 and a write of 4 give 18.
            if (at + size > bytes.size())
                bytes.resize(at + size);
        } catch (const std::bad_alloc&) {
            failed = true;
            return false;
        }
        std::memcpy(bytes.data() + at, data, size);
        at += size;
        return true;
    }
    bool seek(long long position) override
    {
        if (position < 0)
            return false;
        at = static_cast<std::size_t>(position);
        return true;
    }
    long long position() const override { return static_cast<long long>(at); }
    long long size() const override { return static_cast<long long>(bytes.size()); }
    long long read(void* data, std::size_t size) override
    {
        // Reads what is left, and 0 bytes at or past the end.
        const std::size_t count = at < bytes.size() ? std::min(size, bytes.size() - at) : 0;
        std::memcpy(data, bytes.data() + at, count);
        at += count;
        return static_cast<long long>(count);
    }
    QString errorString() const override { return failed ? QStringLiteral("not enough memory") : QString(); }

    std::vector<std::uint8_t> bytes;

private:
    std::size_t at = 0;
    bool failed = false;
};
