/*
 * Identifies a piece of a strip and carries that identity in a comment line before its band table.
 * When a piece is made, readInput(), describeSettings() and takeLayout() supply what
 * withBandTimes() turns into one line of JSON. When it is read back, fromBandTimes() parses and
 * bounds that line, bandTimesIntact() compares the table's CRC-32, and restoreTimes() gives the
 * bands back their thickness. The last two work on the record that fromBandTimes() returned, so it
 * has to come first.
 */
#include "parts/partrecord.h"

#include "band/bandcut.h"
#include "source/imagesequence.h"
#include "time/framerange.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <zlib.h>

namespace {
// Written by withBandTimes() and searched for by three readers here, so another spelling would
// leave the records of existing pieces unfound.
const std::string recordPrefix = "# varnel part ";
constexpr qint64 hashedBytes = 1 << 20;
// The longest strip a picture holds, in lines.
constexpr long long largestLength = 0x7FFFFFFF;

QString boundText(const std::optional<FrameRange::Bound>& bound)
{
    if (!bound)
        return QStringLiteral("-");
    // Seventeen significant digits tell any two doubles apart, so different times do not share a
    // text; the f keeps frame 5 (5f) distinct from second 5 (5).
    return bound->isFrame ? QStringLiteral("%1f").arg(bound->frame) : QString::number(bound->seconds, 'g', 17);
}

// Whole numbers as JSON keeps them exactly (doubles: up to 2^53).
long long wholeOf(const QJsonValue& value)
{
    constexpr double exactLimit = 9007199254740992.0; // 2^53
    const double number = value.toDouble(-1);
    // Written as a negation so that NaN is refused too. A missing or non-numeric value has already
    // become -1, the same answer as one out of range.
    if (!(std::fabs(number) <= exactLimit))
        return -1;
    return static_cast<long long>(std::llround(number));
}
} // namespace

Failure PartRecord::readInput(const QString& path)
{
    if (QFileInfo(path).isDir() || ImageSequence::isGlob(path))
        return readImagesInput(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure(file.errorString());
    const QFileInfo info(file);
    input = path;
    inputBytes = info.size();
    inputModifiedMs = info.lastModified().toMSecsSinceEpoch();
    // Only the first MiB is hashed, so a long input costs no full read; a change further on can
    // show only through the size or the modification time.
    inputHeadHash = QString::fromLatin1(QCryptographicHash::hash(file.read(hashedBytes), QCryptographicHash::Sha256).toHex());
    return Failure::none();
}

Failure PartRecord::readImagesInput(const QString& path)
{
    // A sequence of images is known by its images: each one's name, size and time.
    const QStringList images = ImageSequence::inNameOrder(ImageSequence::imagesIn(path));
    // Refused here because any two empty listings would hash alike and pass for the same input.
    if (images.isEmpty())
        return Failure(QStringLiteral("it holds no images"));
    QCryptographicHash listing(QCryptographicHash::Sha256);
    input = path;
    inputBytes = 0;
    inputModifiedMs = 0;
    for (const QString& image : images) {
        const QFileInfo info(image);
        inputBytes += info.size();
        inputModifiedMs = std::max(inputModifiedMs, info.lastModified().toMSecsSinceEpoch());
        // The name goes in without its folder, so the same images moved elsewhere still match. The
        // hash depends on the order of the lines, hence the sort by name above.
        listing.addData(QStringLiteral("%1\t%2\t%3\n").arg(info.fileName()).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch()).toUtf8());
    }
    inputHeadHash = QString::fromLatin1(listing.result().toHex());
    return Failure::none();
}

QString PartRecord::describeSettings(const SliceSettings& slice, bool centred, const QString& positionText,
                                     const FrameRange& range, long long maxLength)
{
    // sameRunAs() compares this line as text, so a change in its wording, number format or order
    // makes new pieces differ from those already made. A centred band is written as center,
    // whatever its position in pixels.
    return QStringLiteral("direction=%1 side=%2 band=%3 width=%4 position=%5 angle=%6 from=%7 to=%8 step=%9 max-length=%10")
        .arg(slice.direction == Direction::Rows ? "rows" : "columns")
        .arg(slice.atFront() ? "invert" : "standard")
        .arg(static_cast<int>(slice.kind))
        .arg(slice.width)
        .arg(centred ? QStringLiteral("center") : positionText.isEmpty() ? QString::number(slice.position) : positionText.trimmed())
        .arg(slice.isAngled() ? QString::number(slice.angle, 'g', 17) : QStringLiteral("-"))
        .arg(boundText(range.from), boundText(range.to))
        .arg(range.step)
        .arg(maxLength);
}

QString PartRecord::settingsInWords(const QString& settings)
{
    // The stored line keeps the band's number, as pieces already made carry it.
    QString words = settings;
    // The space after the number belongs to the match: without it band=1 would also be replaced
    // inside band=10.
    for (const BandMode& mode : bandModes())
        words.replace(QStringLiteral("band=%1 ").arg(static_cast<int>(mode.kind)), QStringLiteral("band=%1 ").arg(QLatin1String(mode.name)));
    return words;
}

void PartRecord::takeLayout(const BandTimes& times)
{
    layout.clear();
    for (long long band = 0; band < times.count(); ++band) {
        const int thickness = times.thickness(band);
        const bool estimated = times.origin(band).estimated;
        // Run-length coding: bands 4, 4, 4 and 2 pixels thick, none estimated, become the runs {3,
        // 4, false} and {1, 2, false}.
        if (!layout.empty() && layout.back().thickness == thickness && layout.back().estimated == estimated)
            ++layout.back().bands;
        else
            layout.push_back(BandRun{1, thickness, estimated});
    }
}

long long PartRecord::bands() const
{
    long long total = 0;
    for (const BandRun& run : layout)
        total += run.bands;
    return total;
}

namespace {
std::uint32_t crcOfText(const std::string& text)
{
    return static_cast<std::uint32_t>(
        ::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// What follows the record line: the band table the record was written with.
std::string afterRecord(const std::string& bandTimesCsv)
{
    std::size_t at = 0;
    while (at < bandTimesCsv.size() && bandTimesCsv[at] == '#') {
        const std::size_t end = bandTimesCsv.find('\n', at);
        if (end == std::string::npos)
            return std::string();
        // Comment lines above the record are skipped and stay out of the checksum, as
        // withBandTimes() summed just the table it was given.
        if (bandTimesCsv.compare(at, recordPrefix.size(), recordPrefix) == 0)
            return bandTimesCsv.substr(end + 1);
        at = end + 1;
    }
    return std::string();
}
} // namespace

std::uint32_t PartRecord::crcOfPicture(const PictureSource& picture)
{
    const cv::Size size = picture.size();
    // About 16 MiB of pixels a read: 10000 columns give 559 rows. The outer bound keeps the step
    // at 1 or more, without which the loop would not advance.
    const int step = std::max(1, static_cast<int>((16LL << 20) / (3LL * std::max(1, size.width))));
    std::uint32_t crc = 0;
    for (int y = 0; y < size.height; y += step)
        crc = crcOfRows(crc, picture.read(cv::Rect(0, y, size.width, std::min(step, size.height - y))));
    return crc;
}

std::uint32_t PartRecord::crcOfRows(std::uint32_t crc, const cv::Mat& rows)
{
    const std::size_t rowBytes = static_cast<std::size_t>(rows.cols) * rows.elemSize();
    // Row by row because a matrix may be a view with a gap after each row. The checksum runs on
    // across calls, so the size of the batches does not change it.
    for (int y = 0; y < rows.rows; ++y)
        crc = static_cast<std::uint32_t>(::crc32(crc, rows.ptr<Bytef>(y), static_cast<uInt>(rowBytes)));
    return crc;
}

bool PartRecord::bandTimesIntact(const std::string& bandTimesCsv) const
{
    return !timesCrc || crcOfText(afterRecord(bandTimesCsv)) == *timesCrc;
}

std::string PartRecord::withBandTimes(const std::string& bandTimesCsv) const
{
    QJsonArray runs;
    for (const BandRun& run : layout)
        runs.append(QJsonArray{static_cast<double>(run.bands), run.thickness, run.estimated});
    QJsonObject record{
        {"input", input},
        {"bytes", static_cast<double>(inputBytes)},
        {"modified", static_cast<double>(inputModifiedMs)},
        {"sha256", inputHeadHash},
        {"settings", settings},
        {"axis", axis},
        {"front", atFront},
        {"part", index},
        {"parts", count},
        {"first", static_cast<double>(firstFrame)},
        {"last", static_cast<double>(lastFrame)},
        {"step", static_cast<double>(step)},
        {"layout", runs},
        {"times_crc", static_cast<double>(crcOfText(bandTimesCsv))},
    };
    if (pixelsCrc)
        record.insert(QStringLiteral("pixels_crc"), static_cast<double>(*pixelsCrc));
    // Compact JSON has no line breaks, which keeps the record in one comment line for the
    // line-by-line readers. The checksum above covers the table alone, since a record cannot
    // contain its own.
    return recordPrefix + QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString() + "\n" + bandTimesCsv;
}

std::optional<PartRecord> PartRecord::fromBandTimes(const std::string& bandTimesCsv)
{
    std::istringstream lines(bandTimesCsv);
    std::string line;
    while (std::getline(lines, line) && !line.empty() && line[0] == '#') {
        if (line.compare(0, recordPrefix.size(), recordPrefix) != 0)
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line.substr(recordPrefix.size())));
        const QJsonObject object = document.object();
        PartRecord record;
        record.input = object.value("input").toString();
        record.inputBytes = wholeOf(object.value("bytes"));
        record.inputModifiedMs = wholeOf(object.value("modified"));
        record.inputHeadHash = object.value("sha256").toString();
        record.settings = object.value("settings").toString();
        record.axis = object.value("axis").toInt(-1);
        record.atFront = object.value("front").toBool();
        record.index = object.value("part").toInt(-1);
        record.count = object.value("parts").toInt(0);
        record.firstFrame = wholeOf(object.value("first"));
        record.lastFrame = wholeOf(object.value("last"));
        record.step = wholeOf(object.value("step"));
        for (const auto& [key, crc] : {std::pair{"pixels_crc", &record.pixelsCrc}, std::pair{"times_crc", &record.timesCrc}})
            if (object.contains(QLatin1String(key))) {
                const long long value = wholeOf(object.value(QLatin1String(key)));
                // An absent key leaves the checksum empty and the record valid, while one present
                // but outside 32 bits refuses the record.
                if (value < 0 || value > 0xFFFFFFFFLL)
                    return std::nullopt;
                *crc = static_cast<std::uint32_t>(value);
            }
        // Read as hostile: no run, nor the sum of them, may pass what one picture can hold, so that
        // every later count and sum is exact.
        long long lines = 0;
        for (const QJsonValue& value : object.value("layout").toArray()) {
            const QJsonArray run = value.toArray();
            const BandRun read{wholeOf(run.at(0)), run.at(1).toInt(0), run.at(2).toBool()};
            // Both factors are bounded before they are multiplied: two numbers below 2^31 give a
            // product below 2^62, which long long holds.
            if (run.size() != 3 || read.bands <= 0 || read.thickness <= 0 || read.bands > largestLength ||
                read.thickness > largestLength)
                return std::nullopt;
            lines += read.bands * read.thickness;
            if (lines > largestLength)
                return std::nullopt;
            record.layout.push_back(read);
        }
        // A part that got no frame ends one step before it begins.
        const bool framesFollow = record.layout.empty() ? record.lastFrame == record.firstFrame - record.step
                                                        : record.lastFrame >= record.firstFrame;
        // A document that is no object gives an object without keys, so the fields above hold
        // fallbacks until it is refused here. For an empty part starting at frame 100 with step 5,
        // the last frame must be 95.
        if (!document.isObject() || record.inputHeadHash.isEmpty() || record.count < 1 || record.index < 0 ||
            record.index >= record.count || (record.axis != 0 && record.axis != 1) || record.step < 1 ||
            record.firstFrame < 0 || !framesFollow)
            return std::nullopt;
        return record;
    }
    return std::nullopt;
}

bool PartRecord::carriesRecord(const std::string& bandTimesCsv)
{
    std::istringstream lines(bandTimesCsv);
    std::string line;
    while (std::getline(lines, line) && !line.empty() && line[0] == '#')
        if (line.compare(0, recordPrefix.size(), recordPrefix) == 0)
            return true;
    return false;
}

bool PartRecord::restoreTimes(const std::string& bandTimesCsv, BandTimes& times) const
{
    BandTimes read;
    if (!BandTimes::fromCsv(bandTimesCsv, read) || read.count() != bands())
        return false;
    // The result is cleared only once table and layout agree, so a refusal leaves the caller's
    // times as they were.
    times.clear();
    long long band = 0;
    for (const BandRun& run : layout)
        for (long long k = 0; k < run.bands; ++k, ++band) {
            BandOrigin origin = read.origin(band);
            origin.estimated = run.estimated;
            times.add(origin, run.thickness, false);
        }
    return true;
}

bool PartRecord::sameRunAs(const PartRecord& other) const
{
    // The input's path is left out, so one file reached by two paths still matches.
    return inputBytes == other.inputBytes && inputModifiedMs == other.inputModifiedMs &&
           inputHeadHash == other.inputHeadHash && settings == other.settings && count == other.count && step == other.step;
}
