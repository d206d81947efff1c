#pragma once

#include <QString>

#include <cstddef>
#include <stdexcept>

// What SpillFile throws: the cache folder cannot take or give back the pixels.
struct SpillFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A scratch file for pixels that do not fit in memory: created in a folder (the user's cache
// folder by default) and unlinked there at once, so it holds disk space only while it is open
// and vanishes with its last user, however the program ends. Blocks are appended and read back
// by offset; reads may come from any thread while the owner appends. A file can also be reserved
// and written by offset, as a store of fixed places.
class SpillFile {
public:
    // Throws SpillFileError, with a line for the user, when the folder cannot take a file.
    explicit SpillFile(const QString& folder);
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Writes `size` bytes after the last block and returns where they start. Throws (nothing
    // kept of the block) when the disk refuses them, e.g. when it is full.
    long long append(const void* data, std::size_t size);
    // Makes the file `size` bytes long, its new part zeros, without writing them (where the file
    // system allows), so that blocks can then be written anywhere in it. Throws when it cannot.
    void reserve(long long size);
    // Writes `size` bytes at `offset`, over what was there. Throws when the disk refuses them.
    void writeAt(long long offset, const void* data, std::size_t size);
    // Reads back `size` bytes from `offset`. Throws when the system cannot.
    void read(long long offset, void* data, std::size_t size) const;
    long long size() const { return end; }

    // $XDG_CACHE_HOME/varnel, or ~/.cache/varnel.
    static QString defaultFolder();

private:
    [[noreturn]] void fail(const char* what, int errorNumber) const;

    QString folder;
    int descriptor = -1;
    long long end = 0;
};
