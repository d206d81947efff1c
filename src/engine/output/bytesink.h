#pragma once

#include <QString>

#include <cstddef>

// Where an encoder's bytes go: a file being written, or memory. Writing past the end extends it;
// the encoders that go back to fill in a table (TIFF, JPEG 2000) seek and read.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes every byte at position() and moves past them, or fails (errorString() says why).
    virtual bool write(const void* data, std::size_t size) = 0;
    virtual bool seek(long long position) = 0;
    virtual long long position() const = 0;
    virtual long long size() const = 0;
    // Reads up to `size` bytes from position(); returns how many, or -1.
    virtual long long read(void* data, std::size_t size) = 0;
    // Empty until a write fails.
    virtual QString errorString() const = 0;
};
