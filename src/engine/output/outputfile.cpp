#include "output/outputfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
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

// Named temporary files (where the system has no anonymous ones) are `.NAME.varnel-XXXXXX`,
// locked by their writer for as long as it lives; the lock tells a leftover from one being written.
const QByteArray temporaryMark = ".varnel-";
std::atomic<bool> namedTemporariesOnly{false};

// Removes, once per folder and process, the temporary files a killed writer left in `folder`.
void removeLeftoverTemporaries(const QString& folder)
{
    static std::mutex sweptMutex;
    static std::set<QString> swept;
    {
        std::lock_guard<std::mutex> lock(sweptMutex);
        if (!swept.insert(folder).second)
            return;
    }
    const QDir directory(folder);
    const QStringList names = directory.entryList({QStringLiteral(".*") + QString::fromLatin1(temporaryMark) + QStringLiteral("??????")},
                                                  QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(directory.filePath(name));
        const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor < 0)
            continue;
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.constData()); // no writer holds it
        ::close(descriptor);
    }
}

// Puts a file that has no name yet (O_TMPFILE) at `path`; fails with EEXIST where one is.
bool linkUnnamed(int descriptor, const char* path)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(descriptor);
    return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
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
    // An existing file keeps its permissions; a new one gets the usual ones.
    struct stat existing {};
    const bool exists = ::stat(QFile::encodeName(targetPath).constData(), &existing) == 0;
    // A device, a pipe or a folder under that name would be replaced by a regular file.
    if (exists && !S_ISREG(existing.st_mode)) {
        error = QStringLiteral("it is not a regular file");
        return false;
    }
    const mode_t mode = exists ? (existing.st_mode & 07777) : newFileMode();
    if (stopped)
        return failInterrupted();
    removeLeftoverTemporaries(target.absolutePath());
    // A file without a name vanishes with the process, however it ends: a kill leaves nothing.
    if (!namedTemporariesOnly && ::access("/proc/self/fd", X_OK) == 0) {
        descriptor = ::open(QFile::encodeName(target.absolutePath()).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (descriptor >= 0) {
            unnamed = true;
            return ::fchmod(descriptor, mode) == 0 || fail(errno);
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail(errno);
    }
    QByteArray pattern = QFile::encodeName(target.absolutePath() + QLatin1String("/.") + target.fileName()) +
                         temporaryMark + "XXXXXX";
    int reason = 0;
    for (int attempt = 0; descriptor < 0 && attempt < 10; ++attempt) {
        QByteArray name = pattern;
        {
            // Made and listed at once, so that stopAll() never misses it.
            std::lock_guard<std::mutex> lock(filesMutex);
            if (stopped)
                return failInterrupted();
            descriptor = ::mkostemp(name.data(), O_CLOEXEC);
            reason = errno;
            if (descriptor >= 0) {
                temporaryPath = name;
                openFiles.insert(temporaryPath);
            }
        }
        if (descriptor < 0)
            return fail(reason);
        if (!lockName())
            discard(); // swept away by another process before it was locked: made again
    }
    if (descriptor < 0)
        return fail(reason ? reason : EAGAIN);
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
    const QByteArray target = QFile::encodeName(targetPath);
    if (unnamed && !nameUnnamed())
        return false;
    if (struct stat existing {}; ::stat(target.constData(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        discard();
        error = QStringLiteral("it is not a regular file");
        return false;
    }
    const int closing = descriptor;
    descriptor = -1;
    if (::close(closing) != 0)
        return fail(errno);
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
    unlock();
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

bool OutputFile::nameUnnamed()
{
    // The file takes a name only for the moment of its rename, locked as any temporary file is.
    const QFileInfo info(targetPath);
    const QByteArray base = QFile::encodeName(info.absolutePath() + QLatin1String("/.") + info.fileName()) + temporaryMark;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = base;
        for (int k = 0; k < 6; ++k)
            name += letters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof letters) - 1)];
        if (!linkUnnamed(descriptor, name.constData())) {
            if (errno == EEXIST)
                continue;
            return fail(errno);
        }
        {
            std::lock_guard<std::mutex> lock(filesMutex);
            temporaryPath = name;
        }
        if (lockName())
            return true;
        std::lock_guard<std::mutex> lock(filesMutex);
        temporaryPath.clear(); // swept away by another process before it was locked
    }
    return fail(EEXIST);
}

bool OutputFile::lockName()
{
    unlock();
    lockDescriptor = ::open(temporaryPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lockDescriptor < 0)
        return false;
    // A sweeping process holds the lock only while it looks; then the name may be gone.
    struct stat locked {};
    while (::flock(lockDescriptor, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (::fstat(lockDescriptor, &locked) != 0 || locked.st_nlink == 0) {
        unlock();
        return false;
    }
    return true;
}

void OutputFile::unlock()
{
    if (lockDescriptor >= 0)
        ::close(lockDescriptor);
    lockDescriptor = -1;
}

void OutputFile::discard()
{
    unlock();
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

void OutputFile::useNamedTemporariesOnly(bool named)
{
    namedTemporariesOnly = named;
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

void OutputFile::allowAgain()
{
    std::lock_guard<std::mutex> lock(filesMutex);
    stopped = false;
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
