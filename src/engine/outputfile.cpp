#include "outputfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The mode a new file gets from open(2) with 0666, which mkstemp's 0600 would not give. The mask
// is read, not set and put back: umask(2) would change it for every thread for a moment.
mode_t newFileMode()
{
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("Umask:"))
                    return static_cast<mode_t>(line.mid(6).trimmed().toUInt(nullptr, 8));
        return static_cast<mode_t>(022);
    }();
    return 0666 & ~mask;
}

bool renameWithoutReplacing(const char* from, const char* to)
{
    // link(2) fails with EEXIST where a target appeared meanwhile, which rename(2) would replace.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return false;
    // File systems without hard links (vfat, exFAT): check, then rename.
    struct stat existing {};
    if (::lstat(to, &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from, to) == 0;
}
} // namespace

OutputFile::OutputFile(const QString& path) : targetPath(path) {}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::open()
{
    const QFileInfo target(targetPath);
    QByteArray pattern = QFile::encodeName(target.absolutePath() + QLatin1String("/.") + target.fileName()) +
                         ".XXXXXX";
    descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        return fail(errno);
    temporaryPath = pattern;
    // An existing file keeps its permissions; a new one gets the usual ones.
    struct stat existing {};
    const mode_t mode = ::stat(QFile::encodeName(targetPath).constData(), &existing) == 0
                            ? (existing.st_mode & 07777)
                            : newFileMode();
    if (::fchmod(descriptor, mode) != 0)
        return fail(errno);
    return true;
}

bool OutputFile::write(const void* data, std::size_t size)
{
    if (descriptor < 0)
        return fail(EBADF);
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (written == 0)
            return fail(ENOSPC);
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool OutputFile::commit(bool replaceExisting)
{
    if (descriptor < 0)
        return fail(EBADF);
    // fsync reports the blocks a delayed allocation could not get; close can report them too.
    if (::fsync(descriptor) != 0)
        return fail(errno);
    const int closing = descriptor;
    descriptor = -1;
    if (::close(closing) != 0)
        return fail(errno);
    const QByteArray target = QFile::encodeName(targetPath);
    const bool renamed = replaceExisting ? ::rename(temporaryPath.constData(), target.constData()) == 0
                                         : renameWithoutReplacing(temporaryPath.constData(), target.constData());
    if (!renamed) {
        const int reason = errno;
        if (reason == EEXIST) {
            discard();
            error = QStringLiteral("the file already exists");
            return false;
        }
        return fail(reason);
    }
    temporaryPath.clear();
    // The rename itself reaches the disk with its folder.
    const int folder = ::open(QFile::encodeName(QFileInfo(targetPath).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void OutputFile::discard()
{
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
    if (!temporaryPath.isEmpty()) {
        ::unlink(temporaryPath.constData());
        temporaryPath.clear();
    }
}

bool OutputFile::fail(int errorNumber)
{
    error = QString::fromLocal8Bit(std::strerror(errorNumber));
    discard();
    return false;
}
