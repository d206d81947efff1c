/*
 * Keeps blocks of bytes in a nameless file that the system removes when its descriptor is closed.
 * Reads and writes pass their own offset to pread and pwrite, so they share no file position and a
 * read does not disturb an append. What they do share is `end`, where the next append goes. Calls
 * cut short by a signal or done in part are carried on, and errors leave through fail as a
 * SpillFileError.
 */
#include "store/spillfile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
int openUnlinked(const QByteArray& folder)
{
    // O_TMPFILE never gives the file a name; file systems without it get a name that is taken
    // away at once.
    const int unnamed = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Other errors, such as a missing permission, are returned with errno still set for the
    // constructor's message.
    if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return unnamed;
    // mkostemp writes the chosen name over the X's, so `pattern` then holds the name to unlink.
    QByteArray pattern = folder + "/strip.XXXXXX";
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(pattern.constData());
    return named;
}
} // namespace

SpillFile::SpillFile(const QString& folder) : folder(QDir::toNativeSeparators(folder))
{
    // Both throws here happen with no descriptor open, which matters because the destructor does
    // not run for a constructor that throws.
    if (!QDir().mkpath(folder))
        throw SpillFileError(QStringLiteral("cannot make the cache folder %1").arg(this->folder).toStdString());
    descriptor = openUnlinked(QFile::encodeName(folder));
    if (descriptor < 0)
        fail("cannot make a file in", errno);
}

SpillFile::~SpillFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

long long SpillFile::append(const void* data, std::size_t size)
{
    const long long start = end;
    const char* bytes = static_cast<const char*>(data);
    long long at = start;
    while (size > 0) {
        const ssize_t written = ::pwrite(descriptor, bytes, size, at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // errno is kept before ftruncate can change it. A write of 0 bytes sets no errno and
            // is reported as a full disk.
            const int reason = written < 0 ? errno : ENOSPC;
            // A block half written is given back: the file ends where the last whole one does.
            if (::ftruncate(descriptor, start) != 0) {
                // Nothing more to do: the next block starts at `end` regardless.
            }
            fail("cannot write to", reason);
        }
        bytes += written;
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    // Moved only once the whole block is written, so after a throw the next append starts at the
    // same place.
    end = at;
    return start;
}

void SpillFile::reserve(long long size)
{
    // Sets the length exactly: a size below the present one cuts off what lies beyond it.
    if (::ftruncate(descriptor, size) != 0)
        fail("cannot make room in", errno);
    end = size;
}

void SpillFile::writeAt(long long offset, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(descriptor, bytes, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail("cannot write to", written < 0 ? errno : ENOSPC);
        bytes += written;
        offset += written;
        size -= static_cast<std::size_t>(written);
    }
    // Writing 100 bytes at 200 in a file reserved at 1000 leaves `end` at 1000; only a write past
    // the end moves it.
    end = std::max(end, offset);
}

void SpillFile::read(long long offset, void* data, std::size_t size) const
{
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(descriptor, bytes, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        // pread gives 0 at the end of the file without setting errno, so a block that is not all
        // there is reported as EIO.
        if (got <= 0)
            fail("cannot read from", got < 0 ? errno : EIO);
        bytes += got;
        offset += got;
        size -= static_cast<std::size_t>(got);
    }
}

QString SpillFile::defaultFolder()
{
    // Qt follows XDG_CACHE_HOME; a relative one names no place to keep anything.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1String("/.cache");
    return base + QLatin1String("/varnel");
}

void SpillFile::fail(const char* what, int errorNumber) const
{
    // A used-up disk quota reads as a full folder too; in both cases `what` is left out of the
    // message.
    const QString reason = errorNumber == ENOSPC || errorNumber == EDQUOT
                               ? QStringLiteral("the cache folder %1 is full").arg(folder)
                               : QStringLiteral("%1 the cache folder %2: %3")
                                     .arg(QLatin1String(what), folder, QString::fromLocal8Bit(std::strerror(errorNumber)));
    throw SpillFileError(reason.toStdString());
}
