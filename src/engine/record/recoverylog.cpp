/*
 * Keeps a strip on disk as a growing file of bands and rebuilds it from there. The constructor
 * makes and locks the file, add() only gathers bytes in memory, and flush() writes and syncs them,
 * so a crash costs the bands added since the last flush. Reading goes through LogReader, which
 * checks each header before its pixels are touched: findLeftBehind() steps over the pixels to list
 * logs, restore() copies them into a strip. The file lock, held while the descriptor is open,
 * tells a log in use from one left behind.
 */
#include "record/recoverylog.h"

#include "band/stripcomposer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <unistd.h>

namespace {
constexpr char fileMagic[16] = {'V', 'A', 'R', 'N', 'E', 'L', '-', 'R', 'E', 'C', 'O', 'V', 'E', 'R', 'Y', '1'};
constexpr std::uint32_t bandMagic = 0x444E4142; // "BAND"
// findLeftBehind() and inUse() list the files that end in this; setAside() appends to it, so a
// damaged log no longer matches.
const QString suffix = QStringLiteral(".varnel-recovery");

// Both headers are written and read as raw memory, so the order, width and padding of their fields
// are the file format: changing one makes existing logs unreadable.
struct FileHeader {
    char magic[16];
    std::int32_t axis;
    std::int32_t cross;
    std::int64_t startedMs;
    std::int64_t reserved;
};

struct BandHeader {
    std::uint32_t magic;
    std::int32_t thickness;
    std::uint8_t atFront;
    std::uint8_t estimated;
    std::uint8_t clock;
    std::uint8_t unused;
    std::int64_t frame;
    double seconds;
    std::int32_t unused2;
};

bool readAll(int descriptor, void* data, std::size_t size)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(descriptor, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int descriptor, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of 0 bytes sets no errno; one is supplied here because flush() turns errno
            // into its message.
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void appendBytes(std::vector<std::uint8_t>& to, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    to.insert(to.end(), bytes, bytes + size);
}

// A log's file opened for reading, when no running Varnel holds it; -1 otherwise.
int openUnheld(const QString& path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // A shared lock is refused while a writer holds its exclusive one, and LOCK_NB makes that an
    // answer instead of a wait. Several readers may have the same log open.
    if (descriptor >= 0 && ::flock(descriptor, LOCK_SH | LOCK_NB) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// A log is read as hostile input: every size in it is checked against these limits and against
// the bytes the file really holds before anything is allocated for it.
constexpr std::int32_t largestSide = 1 << 17; // far beyond any camera's picture
constexpr std::int64_t latestStartMs = 253402300799999; // 9999-12-31

// What reading a log's next record found.
enum class Record { Band, End, Damaged };

// Walks a log's records without reading their pixels (the reader seeks past them, or reads them).
class LogReader {
public:
    // Does not own the descriptor: the caller closes it. After each Record::Band the caller must
    // call skipPixels() or readPixels() once with `pixelBytes`, or the next header would be read
    // from the middle of the pixels.
    explicit LogReader(int descriptor) : descriptor(descriptor)
    {
        struct stat status {};
        fileSize = ::fstat(descriptor, &status) == 0 ? status.st_size : 0;
    }

    // False when the file holds no whole header (a log cut short before its first write out),
    // or, with `damage` set, when the header is not a sound log's.
    bool readHeader(FileHeader& header, QString& damage)
    {
        if (fileSize < static_cast<long long>(sizeof header) || !readAll(descriptor, &header, sizeof header))
            return false;
        offset = sizeof header;
        if (std::memcmp(header.magic, fileMagic, sizeof fileMagic) != 0)
            damage = QStringLiteral("it does not start as a recovery log does");
        else if (header.axis != 0 && header.axis != 1)
            damage = QStringLiteral("its direction (%1) is neither rows nor columns").arg(header.axis);
        else if (header.cross <= 0 || header.cross > largestSide)
            damage = QStringLiteral("its bands are said to be %1 pixels across").arg(header.cross);
        else if (header.startedMs < 0 || header.startedMs > latestStartMs)
            damage = QStringLiteral("its start time is out of range");
        cross = header.cross;
        return damage.isEmpty();
    }

    // The next band's header; its pixels are next in the file, `pixelBytes` of them.
    Record next(BandHeader& band, long long& pixelBytes, QString& damage)
    {
        const long long left = fileSize - offset;
        // The ordinary end lands here: with 0 bytes left, restIsZeros() has nothing to object to
        // and the answer is End.
        if (left < static_cast<long long>(sizeof band) || !readAll(descriptor, &band, sizeof band))
            return restIsZeros(0) ? Record::End : damaged(damage, QStringLiteral("band %1 is cut short").arg(bands + 1));
        offset += sizeof band;
        // `offset` already stands after the header, so the zero check goes back by its size to
        // take it in.
        if (band.magic != bandMagic)
            // A power cut can leave zeros where the last write was under way: the log ends there.
            return restIsZeros(sizeof band) && isZero(band) ? Record::End
                                                            : damaged(damage, QStringLiteral("band %1 has no band mark").arg(bands + 1));
        if (band.thickness <= 0 || band.thickness > largestSide)
            return damaged(damage, QStringLiteral("band %1 is said to be %2 pixels thick").arg(bands + 1).arg(band.thickness));
        if (band.atFront > 1 || band.estimated > 1 || band.clock > 1 || band.frame < -1)
            return damaged(damage, QStringLiteral("band %1 has fields out of range").arg(bands + 1));
        // For 1920 pixels across and 4 thick this is 23040 bytes. 3LL makes the product 64-bit: at
        // the limits it is 51539607552, more than 32 bits hold.
        pixelBytes = 3LL * cross * band.thickness; // both below 2^17: no overflow
        if (pixelBytes > fileSize - offset)
            return Record::End; // the band the crash cut short
        // Counted once the band is known to be whole, so `bands + 1` in the messages is the band
        // being read, counted from 1.
        ++bands;
        return Record::Band;
    }

    bool skipPixels(long long bytes)
    {
        offset += bytes;
        return ::lseek(descriptor, offset, SEEK_SET) == offset;
    }
    bool readPixels(void* into, long long bytes)
    {
        offset += bytes;
        return readAll(descriptor, into, static_cast<std::size_t>(bytes));
    }

private:
    static bool isZero(const BandHeader& band)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&band);
        return std::all_of(bytes, bytes + sizeof band, [](unsigned char byte) { return byte == 0; });
    }
    // Whether the file holds only zero bytes from `offset - back` to its end.
    bool restIsZeros(long long back) const
    {
        char buffer[65536];
        for (long long at = offset - back; at < fileSize;) {
            // pread() leaves the file position alone, so looking ahead does not disturb the
            // reading. An error, or a file grown shorter meanwhile, counts as not zero.
            const ssize_t got = ::pread(descriptor, buffer, static_cast<std::size_t>(std::min<long long>(sizeof buffer, fileSize - at)), at);
            if (got <= 0)
                return false;
            if (std::any_of(buffer, buffer + got, [](char byte) { return byte != 0; }))
                return false;
            at += got;
        }
        return true;
    }
    static Record damaged(QString& damage, const QString& reason)
    {
        damage = reason;
        return Record::Damaged;
    }

    int descriptor;
    long long fileSize = 0;
    long long offset = 0;
    std::int32_t cross = 0;
    long long bands = 0;
};

// A damaged log is renamed so that it is never offered again, and kept for whoever wants to look.
QString setAside(const QString& path)
{
    QString kept = path + QStringLiteral(".damaged");
    for (int attempt = 2; QFileInfo::exists(kept) && attempt < 100; ++attempt)
        kept = path + QStringLiteral(".damaged-%1").arg(attempt);
    // When the rename fails the old path is returned, so that the report names the place where the
    // file still is.
    return ::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) == 0 ? kept : path;
}
} // namespace

RecoveryLog::RecoveryLog(const QString& folder, const QDateTime& started, int axis, int crossExtent)
    : axis(axis)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder)).toStdString());
    const QString base = folder + QStringLiteral("/strip-") + started.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
    // O_EXCL makes open() fail on a name already taken; then -2, -3 and so on are tried. Any other
    // error throws at once, as does a name still taken on the 101st try.
    for (int attempt = 1; descriptor < 0; ++attempt) {
        filePath = base + (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt)) + suffix;
        const QByteArray name = QFile::encodeName(filePath);
        descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (descriptor < 0 && (errno != EEXIST || attempt > 100))
            throw std::runtime_error(QStringLiteral("cannot make %1: %2")
                                         .arg(QDir::toNativeSeparators(filePath), QString::fromLocal8Bit(std::strerror(errno)))
                                         .toStdString());
        if (descriptor < 0)
            continue;
        // Fresh and unique: nobody else holds it. Another Varnel looking for logs left behind
        // may have taken it for an empty one and removed it before the lock: then another is made.
        ::flock(descriptor, LOCK_EX | LOCK_NB);
        struct stat opened {};
        struct stat named {};
        // The same inode and device mean that the name still leads to the locked file. Otherwise
        // the bands would go to a file without a name, gone once it is closed.
        if (::fstat(descriptor, &opened) != 0 || ::stat(name.constData(), &named) != 0 || opened.st_ino != named.st_ino ||
            opened.st_dev != named.st_dev) {
            ::close(descriptor);
            descriptor = -1;
        }
    }
    FileHeader header{};
    std::memcpy(header.magic, fileMagic, sizeof fileMagic);
    header.axis = axis;
    header.cross = crossExtent;
    header.startedMs = started.toMSecsSinceEpoch();
    // The header waits in memory with the bands, so the file stays empty until the first flush();
    // that is why another process can take it for a dead log before it is locked.
    appendBytes(pending, &header, sizeof header);
}

RecoveryLog::~RecoveryLog()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

// Queues one band, header first, without touching the disk. After a failed flush() or a remove()
// bands are dropped here without a word; flush() is what reports it.
void RecoveryLog::add(const cv::Mat& lines, const BandOrigin& origin, bool atFront)
{
    if (descriptor < 0)
        return;
    BandHeader band{};
    band.magic = bandMagic;
    band.thickness = axis == 0 ? lines.rows : lines.cols;
    band.atFront = atFront;
    band.estimated = origin.estimated;
    band.clock = origin.clock;
    band.frame = origin.frame;
    band.seconds = origin.seconds;
    appendBytes(pending, &band, sizeof band);
    // Row by row, because `lines` may be a view into a wider strip, whose rows do not lie back to
    // back in memory.
    for (int y = 0; y < lines.rows; ++y)
        appendBytes(pending, lines.ptr(y), 3 * static_cast<std::size_t>(lines.cols));
}

void RecoveryLog::add(const StripComposer& strip, long long band, bool atFront)
{
    const StripBuffer& buffer = strip.strip();
    const int from = static_cast<int>(strip.times().start(band));
    const int lines = strip.times().thickness(band);
    add(buffer.region(buffer.growthAxis() == 0 ? cv::Rect(0, from, buffer.cols(), lines)
                                               : cv::Rect(from, 0, lines, buffer.rows())),
        strip.times().origin(band), atFront);
}

// Bands are written from first to last, each as if joined at the back, so replaying the log gives
// the strip's present order whichever way it grew.
void RecoveryLog::addAll(const StripComposer& strip)
{
    for (long long band = 0; band < strip.times().count(); ++band)
        add(strip, band, false);
}

Failure RecoveryLog::flush()
{
    // After one failure the descriptor stays closed and each later call returns the same error: a
    // band written after a broken one could not be read back.
    if (descriptor < 0)
        return error ? error : Failure(QStringLiteral("the log has ended"));
    if (pending.empty())
        return Failure::none();
    // fdatasync() has the system put the bytes on the disk; without it a power cut could lose
    // bands already reported as flushed.
    if (!writeAll(descriptor, pending.data(), pending.size()) || ::fdatasync(descriptor) != 0) {
        // The message is made before close(), which may change errno. Closing also releases the
        // lock, so that what reached the file can be recovered.
        error = Failure(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(descriptor);
        descriptor = -1;
        return error;
    }
    pending.clear();
    return Failure::none();
}

void RecoveryLog::remove()
{
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
    pending.clear();
    QFile::remove(filePath);
}

std::vector<RecoveryLog::Found> RecoveryLog::findLeftBehind(const QString& folder, std::vector<Damaged>* damagedLogs)
{
    std::vector<Found> found;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*") + suffix}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const int descriptor = openUnheld(path);
        if (descriptor < 0)
            continue;
        LogReader reader(descriptor);
        FileHeader header{};
        QString damage;
        Found log;
        log.path = path;
        // Smallest and largest, not first and last read, because a strip grown at the front may be
        // logged newest first: bands at 70, 10 and 14 s give 60 s. With no known time `first`
        // stays above `last`, and the length becomes NaN.
        double first = std::numeric_limits<double>::infinity();
        double last = -std::numeric_limits<double>::infinity();
        if (reader.readHeader(header, damage)) {
            log.started = QDateTime::fromMSecsSinceEpoch(header.startedMs);
            BandHeader band{};
            long long bytes = 0;
            for (Record record; (record = reader.next(band, bytes, damage)) == Record::Band;) {
                if (!reader.skipPixels(bytes)) {
                    damage = QString::fromLocal8Bit(std::strerror(errno));
                    break;
                }
                ++log.bands;
                if (std::isfinite(band.seconds) && band.seconds >= 0) {
                    first = std::min(first, band.seconds);
                    last = std::max(last, band.seconds);
                }
            }
        }
        ::close(descriptor);
        if (!damage.isEmpty()) {
            // Without a list to report in, the damaged log is passed over and keeps its name.
            if (damagedLogs)
                damagedLogs->push_back(Damaged{path, setAside(path), damage});
            continue;
        }
        if (log.bands == 0) {
            QFile::remove(path); // nothing in it to recover: a recording killed before its first write out
            continue;
        }
        log.seconds = first <= last ? last - first : std::numeric_limits<double>::quiet_NaN();
        found.push_back(log);
    }
    return found;
}

QStringList RecoveryLog::inUse(const QString& folder)
{
    QStringList held;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*") + suffix}, QDir::Files, QDir::Name)) {
        const QString path = folder + QLatin1Char('/') + name;
        const int descriptor = openUnheld(path);
        // A log that vanished since the listing also gives -1, hence the check that it still
        // exists.
        if (descriptor >= 0)
            ::close(descriptor);
        else if (QFileInfo::exists(path))
            held << path;
    }
    return held;
}

QString RecoveryLog::damagedText(const Damaged& log)
{
    return QStringLiteral("%1 is damaged: %2; it is kept as %3.")
        .arg(QDir::toNativeSeparators(log.path), log.reason, QDir::toNativeSeparators(log.keptAs));
}

// Replays the log's bands in the order they were written. A failure may leave `into` empty and
// `started` already set, so the caller should pass a composer it can afford to lose and use the
// time only on success.
Failure RecoveryLog::restore(const QString& path, StripComposer& into, QDateTime* started)
{
    const int descriptor = openUnheld(path);
    if (descriptor < 0)
        return Failure(QStringLiteral("it cannot be read, or Varnel is still writing it"));
    LogReader reader(descriptor);
    FileHeader header{};
    QString damage;
    const auto fail = [&](const QString& reason) {
        ::close(descriptor);
        into.clear();
        return Failure(reason);
    };
    if (!reader.readHeader(header, damage)) {
        if (damage.isEmpty())
            return fail(QStringLiteral("it holds no band"));
        return fail(QStringLiteral("it is damaged: %1").arg(damage));
    }
    if (started)
        *started = QDateTime::fromMSecsSinceEpoch(header.startedMs);
    into.clear();
    BandHeader band{};
    long long bytes = 0;
    std::vector<std::uint8_t> pixels;
    try {
        Record record;
        while ((record = reader.next(band, bytes, damage)) == Record::Band) {
            // `bytes` is within what the file holds: never more is allocated than the file's size.
            pixels.resize(static_cast<std::size_t>(bytes));
            if (!reader.readPixels(pixels.data(), bytes))
                return fail(QString::fromLocal8Bit(std::strerror(errno ? errno : EIO)));
            const cv::Size size = header.axis == 0 ? cv::Size(header.cross, band.thickness) : cv::Size(band.thickness, header.cross);
            // extend() makes room at the band's end of the strip and gives that region. copyTo()
            // fills it in place only while size and type match; otherwise `target` would get
            // memory of its own and the strip none of the pixels.
            cv::Mat target = into.strip().extend(header.axis, header.cross, band.thickness, band.atFront != 0);
            cv::Mat(size, CV_8UC3, pixels.data()).copyTo(target);
            BandOrigin origin;
            origin.frame = band.frame;
            origin.seconds = std::isfinite(band.seconds) ? band.seconds : -1; // not known
            origin.estimated = band.estimated != 0;
            origin.clock = band.clock != 0;
            // Kept in step with extend(): one entry for each band, at the same end, or times and
            // pixels would no longer match.
            into.times().add(origin, band.thickness, band.atFront != 0);
        }
        // A last band whose pixels are cut short gives Record::End, and the bands before it are
        // kept; damage rejects the whole log.
        if (record == Record::Damaged)
            return fail(QStringLiteral("it is damaged: %1").arg(damage));
    } catch (const std::exception& failure) {
        const JoinFailure reason = JoinFailure::of(failure);
        return fail(reason.outOfMemory ? QStringLiteral("not enough memory for the strip it holds") : reason.reason);
    }
    ::close(descriptor);
    // Returned directly, since `fail` would close the descriptor a second time. A log whose first
    // band was cut short ends up here.
    if (into.times().isEmpty())
        return Failure(QStringLiteral("it holds no band"));
    return Failure::none();
}

QString RecoveryLog::lengthText(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("length unknown");
    // Rounded to minutes before the hours are split off: 3599 s gives 60, so 1 h 0 min; 5400 s
    // gives 1 h 30 min; 30 s gives 1 min, while 29 s stays in seconds.
    const long long minutes = std::llround(seconds / 60);
    if (minutes >= 60)
        return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
    return minutes > 0 ? QStringLiteral("%1 min").arg(minutes) : QStringLiteral("%1 s").arg(std::llround(seconds));
}

QString RecoveryLog::defaultFolder()
{
    // Qt follows XDG_DATA_HOME; a relative one names no place to keep anything.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1String("/.local/share");
    return base + QLatin1String("/varnel/recovery");
}
