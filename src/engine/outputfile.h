#pragma once

#include <QString>

#include <cstddef>

// A file written all or nothing. The bytes go to a hidden temporary file beside the target, with
// every write(2), the fsync and the close checked (no buffering layer whose late failure could
// go unseen); commit() renames it into place. Until then, and after any failure, the target is
// untouched, and the temporary file is gone by the time the object is.
class OutputFile {
public:
    explicit OutputFile(const QString& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file. False, with errorString(), when the folder cannot take it.
    bool open();
    // Writes every byte or fails; a short write is retried until the system reports why it stops.
    bool write(const void* data, std::size_t size);
    // Flushes to the disk and renames onto the target. With `replaceExisting` false an existing
    // target is a failure ("the file already exists") and is never touched, even in a race.
    bool commit(bool replaceExisting);
    // Removes the temporary file now; nothing is written.
    void discard();

    QString errorString() const { return error; }

private:
    bool fail(int errorNumber);

    QString targetPath;
    QByteArray temporaryPath;
    int descriptor = -1;
    QString error;
};
