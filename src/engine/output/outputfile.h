#pragma once

#include "output/bytesink.h"

#include <QString>

#include <cstddef>
#include <functional>

// A file written all or nothing. The bytes go to a temporary file beside the target, with every
// write(2), the fsync and the close checked (no buffering layer whose late failure could go
// unseen); commit() puts it into place. Until then, and after any failure, the target is
// untouched, and the temporary file is gone by the time the object is. The temporary file has no
// name where the system allows (O_TMPFILE), so that even a killed process leaves none; elsewhere
// it is a hidden file its writer keeps locked, and the next write in that folder removes those
// whose writer is gone.
class OutputFile final : public ByteSink {
public:
    explicit OutputFile(const QString& path);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file. False, with errorString(), when the folder cannot take it or
    // writing has been stopped.
    bool open();
    // Writes every byte or fails; a short write is retried until the system reports why it stops.
    bool write(const void* data, std::size_t size) override;
    bool seek(long long position) override;
    long long position() const override { return at; }
    long long size() const override { return end; }
    long long read(void* data, std::size_t size) override;
    // Flushes to the disk and renames onto the target. With `replaceExisting` false an existing
    // target is a failure ("the file already exists") and is never touched, even in a race.
    // `committed`, when given, is called once the file is in place, before stopAll() may return.
    bool commit(bool replaceExisting, const std::function<void()>& committed = {});
    // Removes the temporary file now; nothing is written.
    void discard();

    QString errorString() const override { return error; }

    // Ends every write of this process: temporary files are removed at once, later writes and
    // commits fail ("interrupted"). Returns once no file is being put in place, so that the
    // process may leave at once and leave nothing behind.
    static void stopAll();
    // Lets writes begin again after stopAll(), once everything that was writing has ended: for
    // the record of a run that was interrupted.
    static void allowAgain();
    // Named temporary files even where unnamed ones could be had: for tests of the other path.
    static void useNamedTemporariesOnly(bool named);

private:
    bool fail(int errorNumber);
    bool failInterrupted();
    // Gives the unnamed file a temporary name to be renamed from.
    bool nameUnnamed();
    // Locks the temporary file by its name, so that no other process takes it for a leftover;
    // false when it was removed before the lock.
    bool lockName();
    void unlock();

    QString targetPath;
    QByteArray temporaryPath;
    int descriptor = -1;
    bool unnamed = false; // O_TMPFILE: no name until commit()
    int lockDescriptor = -1;
    long long at = 0;
    long long end = 0;
    QString error;
};
