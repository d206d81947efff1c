#include "outputfile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The temporary files of this process, so that an interrupted process can remove them at once.
std::mutex filesMutex;
std::condition_variable commitsDone;
std::set<QByteArray> openFiles;
int commitsUnderWay = 0;
std::atomic<bool> stopped{false};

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
    int reason = 0;
    {
        // Made and listed at once, so that stopAll() never misses it.
        std::lock_guard<std::mutex> lock(filesMutex);
        if (!stopped) {
            descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
            reason = errno;
            if (descriptor >= 0) {
                temporaryPath = pattern;
                openFiles.insert(temporaryPath);
            }
        }
    }
    if (stopped && descriptor < 0)
        return failInterrupted();
    if (descriptor < 0)
        return fail(reason);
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
    if (stopped)
        return failInterrupted();
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(descriptor, bytes, size, at);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (written == 0)
            return fail(ENOSPC);
        bytes += written;
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    end = std::max(end, at);
    return true;
}

bool OutputFile::seek(long long position)
{
    if (position < 0)
        return false;
    at = position;
    return true;
}

long long OutputFile::read(void* data, std::size_t size)
{
    if (descriptor < 0)
        return -1;
    ssize_t got;
    do
        got = ::pread(descriptor, data, size, at);
    while (got < 0 && errno == EINTR);
    if (got > 0)
        at += got;
    return got;
}

bool OutputFile::commit(bool replaceExisting, const std::function<void()>& committed)
{
    if (descriptor < 0)
        return fail(EBADF);
    bool committing = false;
    {
        std::lock_guard<std::mutex> lock(filesMutex);
        if (!stopped) {
            // From here the file is left to this commit: stopAll() waits for it rather than remove it.
            openFiles.erase(temporaryPath);
            ++commitsUnderWay;
            committing = true;
        }
    }
    if (!committing)
        return failInterrupted();
    struct CommitEnd {
        ~CommitEnd()
        {
            {
                std::lock_guard<std::mutex> lock(filesMutex);
                --commitsUnderWay;
            }
            commitsDone.notify_all();
        }
    } commitEnd;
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
    if (committed)
        committed();
    return true;
}

void OutputFile::discard()
{
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
    if (!temporaryPath.isEmpty()) {
        std::lock_guard<std::mutex> lock(filesMutex);
        ::unlink(temporaryPath.constData());
        openFiles.erase(temporaryPath);
        temporaryPath.clear();
    }
}

void OutputFile::stopAll()
{
    std::unique_lock<std::mutex> lock(filesMutex);
    stopped = true;
    // The owners find out at their next write; their files are gone already. A file being put
    // in place is left to its commit, which is waited for.
    for (const QByteArray& path : openFiles)
        ::unlink(path.constData());
    commitsDone.wait(lock, [] { return commitsUnderWay == 0; });
}

bool OutputFile::failInterrupted()
{
    if (error.isEmpty())
        error = QStringLiteral("interrupted");
    discard();
    return false;
}

bool OutputFile::fail(int errorNumber)
{
    // The first failure is the reason; what an encoder tries after it only meets a closed file.
    if (error.isEmpty())
        error = QString::fromLocal8Bit(std::strerror(errorNumber));
    discard();
    return false;
}
