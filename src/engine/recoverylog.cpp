/*
 * Writes a growing strip to a log file and reads it back after a crash. The log is a file header
 * followed by bands in the order they joined, each a fixed header and its raw pixels. The
 * constructor and add() only fill a memory buffer; flush() moves it to disk, and a failed flush
 * closes the log for good. A lock on the open file tells a live log from one left behind, which
 * findLeftBehind() lists and restore() replays band by band.
 */
#include "recoverylog.h"

#include "stripcomposer.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
constexpr char fileMagic[16] = {'V', 'A', 'R', 'N', 'E', 'L', '-', 'R', 'E', 'C', 'O', 'V', 'E', 'R', 'Y', '1'};
constexpr std::uint32_t bandMagic = 0x444E4142; // "BAND"
const QString suffix = QStringLiteral(".varnel-recovery");

// Written and read as raw memory, so the order, width and padding of the fields are the file
// format, here and in BandHeader: a changed layout makes existing logs misread unless fileMagic
// changes with it.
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

// Loops because a read may return fewer bytes than asked. The end of the file gives false just as
// an error does.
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
            // write() sets no errno when it returns 0, and flush() builds its message from errno,
            // so one is set here.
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
    // A shared lock is refused while a writer holds its exclusive one; LOCK_NB gives that answer
    // at once instead of waiting. Closing the descriptor releases the lock.
    if (descriptor >= 0 && ::flock(descriptor, LOCK_SH | LOCK_NB) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

bool readHeader(int descriptor, FileHeader& header)
{
    return readAll(descriptor, &header, sizeof header) && std::memcmp(header.magic, fileMagic, sizeof fileMagic) == 0 &&
           (header.axis == 0 || header.axis == 1) && header.cross > 0;
}

long long bandBytes(const FileHeader& file, const BandHeader& band)
{
    // 3LL makes the product 64-bit: a band 40000 across and 20000 thick takes 2400000000 bytes,
    // more than a 32-bit int holds.
    return 3LL * file.cross * band.thickness;
}

bool readBandHeader(int descriptor, BandHeader& band)
{
    return readAll(descriptor, &band, sizeof band) && band.magic == bandMagic && band.thickness > 0;
}
} // namespace

RecoveryLog::RecoveryLog(const QString& folder, const QDateTime& started, int axis, int crossExtent)
    : axis(axis), cross(crossExtent)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder)).toStdString());
    const QString base = folder + QStringLiteral("/strip-") + started.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
    // O_EXCL makes open() fail when the name is taken, so a second recording begun in the same
    // second tries "-2", then "-3". An error other than EEXIST ends the search at once, as does
    // the 101st taken name.
    for (int attempt = 1; descriptor < 0; ++attempt) {
        filePath = base + (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt)) + suffix;
        descriptor = ::open(QFile::encodeName(filePath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (descriptor < 0 && (errno != EEXIST || attempt > 100))
            throw std::runtime_error(QStringLiteral("cannot make %1: %2")
                                         .arg(QDir::toNativeSeparators(filePath), QString::fromLocal8Bit(std::strerror(errno)))
                                         .toStdString());
    }
    ::flock(descriptor, LOCK_EX | LOCK_NB); // fresh and unique: nobody else holds it
    FileHeader header{};
    std::memcpy(header.magic, fileMagic, sizeof fileMagic);
    header.axis = axis;
    header.cross = crossExtent;
    header.startedMs = started.toMSecsSinceEpoch();
    appendBytes(pending, &header, sizeof header);
}

RecoveryLog::~RecoveryLog()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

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
    // Copied row by row because a region of a larger image has gaps between its rows, while
    // readers expect exactly 3 * cross * thickness bytes after the header.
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

void RecoveryLog::addAll(const StripComposer& strip)
{
    // Bands come in strip order, so each is logged as joining at the end, even one that first
    // joined at the front: replaying them gives the same order.
    for (long long band = 0; band < strip.times().count(); ++band)
        add(strip, band, false);
}

bool RecoveryLog::flush()
{
    if (descriptor < 0)
        return false;
    if (pending.empty())
        return true;
    if (!writeAll(descriptor, pending.data(), pending.size()) || ::fdatasync(descriptor) != 0) {
        // Taken before close(), which may change errno. With the descriptor at -1, later add()
        // calls do nothing and later flushes fail, so no band can follow a half-written one.
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(descriptor);
        descriptor = -1;
        return false;
    }
    pending.clear();
    return true;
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

std::vector<RecoveryLog::Found> RecoveryLog::findLeftBehind(const QString& folder)
{
    std::vector<Found> found;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*") + suffix}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const int descriptor = openUnheld(path);
        if (descriptor < 0)
            continue;
        FileHeader header{};
        if (readHeader(descriptor, header)) {
            Found log;
            log.path = path;
            log.started = QDateTime::fromMSecsSinceEpoch(header.startedMs);
            double first = -1;
            double last = -1;
            BandHeader band{};
            while (readBandHeader(descriptor, band) && ::lseek(descriptor, bandBytes(header, band), SEEK_CUR) >= 0) {
                ++log.bands;
                // Bands can join at either end, so file order need not be time order and both
                // extremes are tracked; negative times are left out. Times 12, 10 and 15 give a
                // length of 5 seconds.
                if (band.seconds >= 0) {
                    first = first < 0 ? band.seconds : std::min(first, band.seconds);
                    last = std::max(last, band.seconds);
                }
            }
            log.seconds = first >= 0 ? last - first : 0;
            found.push_back(log);
        }
        ::close(descriptor);
    }
    return found;
}

bool RecoveryLog::restore(const QString& path, StripComposer& into, QString& error)
{
    const int descriptor = openUnheld(path);
    if (descriptor < 0) {
        error = QStringLiteral("it cannot be read, or Varnel is still writing it");
        return false;
    }
    FileHeader header{};
    if (!readHeader(descriptor, header)) {
        ::close(descriptor);
        error = QStringLiteral("it is not a recovery file");
        return false;
    }
    // Cleared only once the header is accepted, so a file turned down before this leaves the
    // caller's strip as it was. An exception further on leaves it partly rebuilt.
    into.clear();
    BandHeader band{};
    std::vector<std::uint8_t> pixels;
    try {
        while (readBandHeader(descriptor, band)) {
            pixels.resize(static_cast<std::size_t>(bandBytes(header, band)));
            // Read whole before the strip is extended, so a cut band leaves neither blank lines
            // nor a time entry.
            if (!readAll(descriptor, pixels.data(), pixels.size()))
                break; // the band the crash cut short
            const cv::Size size = header.axis == 0 ? cv::Size(header.cross, band.thickness) : cv::Size(band.thickness, header.cross);
            cv::Mat target = into.strip().extend(header.axis, header.cross, band.thickness, band.atFront != 0);
            // The inner Mat wraps `pixels` without copying. copyTo() fills the strip's own memory
            // only while `target` has this same size and type; otherwise it allocates a new image.
            cv::Mat(size, CV_8UC3, pixels.data()).copyTo(target);
            BandOrigin origin;
            origin.frame = band.frame;
            origin.seconds = band.seconds;
            origin.estimated = band.estimated != 0;
            origin.clock = band.clock != 0;
            into.times().add(origin, band.thickness, band.atFront != 0);
        }
    } catch (const std::exception& failure) {
        ::close(descriptor);
        error = QString::fromLocal8Bit(failure.what());
        return false;
    }
    ::close(descriptor);
    return true;
}

QString RecoveryLog::lengthText(double seconds)
{
    // Rounded to whole minutes before the hours are split off, so "60 min" never appears: 3570 s
    // is 59.5 minutes, rounds to 60 and gives "1 h 0 min".
    const long long minutes = std::llround(seconds / 60);
    if (minutes >= 60)
        return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
    return minutes > 0 ? QStringLiteral("%1 min").arg(minutes) : QStringLiteral("%1 s").arg(std::llround(seconds));
}

QString RecoveryLog::defaultFolder()
{
    QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    // A relative path is treated as if the variable were unset, as the XDG base directory rules
    // ask.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1String("/.local/share");
    return base + QLatin1String("/varnel/recovery");
}
