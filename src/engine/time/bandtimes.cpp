/*
 * Keeps the bands of a strip in order and answers which frame and time lie at a place on it. Bands
 * sit in a coordinate running from `first` to `end`: appending raises `end`, prepending lowers
 * `first`, so stored starts never need rewriting and offsets are found by subtracting `first`.
 * Lookups go from offset to band to the time of the line. The table is written as CSV and read
 * back through the same note prefixes, with file times shifted by the zero on the way out and
 * shifted back on the way in. The remaining functions turn seconds into text for display and
 * copying.
 */
#include "time/bandtimes.h"

#include "time/clocktext.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {
QString isoClockTime(double seconds)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000));
    // A local QDateTime prints no offset in ISO form; converting it to a fixed offset first makes
    // the text carry one, so the moment can be read back in another zone.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

const char* const estimatedNote = "# time = frame / frame rate where the file gives no timestamp";
} // namespace

// The coordinate restarts at 0 as well, so anchors taken earlier no longer point at their bands.
void BandTimes::clear()
{
    bands.clear();
    first = end = 0;
    clockBands = estimatedBands = zoneGuessedBands = 0;
}

void BandTimes::add(const BandOrigin& origin, int thickness, bool atFront)
{
    clockBands += origin.clock ? 1 : 0;
    estimatedBands += origin.estimated ? 1 : 0;
    zoneGuessedBands += origin.zoneGuessed ? 1 : 0;
    // In front, `first` moves before the band is stored; at the back, `end` moves after. With a
    // band of 3 lines at 0, prepending 2 lines gives start -2, and start() then reports 0 and 2.
    // Thickness must not be negative, or the starts stop ascending and the search in bandAt()
    // breaks.
    if (atFront) {
        first -= thickness;
        bands.push_front(Band{origin, first, thickness});
    } else {
        bands.push_back(Band{origin, end, thickness});
        end += thickness;
    }
}

// Going through add() keeps the three counters right. The zero of `other` is not taken over.
void BandTimes::join(const BandTimes& other, bool atFront)
{
    // Appended in their order; put in front, in reverse, so that the strip reads as it would have.
    if (atFront) {
        for (auto band = other.bands.rbegin(); band != other.bands.rend(); ++band)
            add(band->origin, band->thickness, true);
    } else {
        for (const Band& band : other.bands)
            add(band.origin, band.thickness, false);
    }
}

BandOrigin BandTimes::originAt(double offset) const
{
    const long long band = bandAt(offset);
    if (band < 0)
        return BandOrigin();
    BandOrigin line = origin(band);
    if (line.secondsPerLine > 0 && line.seconds >= 0)
        line.seconds += (std::floor(offset) - static_cast<double>(start(band))) * line.secondsPerLine;
    return line;
}

long long BandTimes::bandAt(double offset) const
{
    const double at = std::floor(offset) + static_cast<double>(first);
    if (bands.empty() || at < static_cast<double>(first) || at >= static_cast<double>(end))
        return -1;
    // Finds the first band starting beyond the place; the one before it covers it. With starts 0,
    // 3, 5 and end 9, place 4 finds index 2 and returns 1. The range check above guarantees there
    // is a band before.
    const auto after = std::upper_bound(bands.begin(), bands.end(), at,
                                        [](double value, const Band& band) { return value < static_cast<double>(band.start); });
    return (after - bands.begin()) - 1;
}

namespace {
// Times given below zero are kept from a zero before the earliest; the table gives them as given.
constexpr const char* givenZeroPrefix = "# times as given (some below zero): stored from a zero at ";
} // namespace

std::string BandTimes::csv() const
{
    std::string text;
    if (estimatedBands == count())
        text += std::string(estimatedNote) + "\n";
    else if (hasEstimatedTimes()) // most frames carry their time: say which do not
        text += "# time = frame / frame rate for the " + std::to_string(estimatedBands) +
                (estimatedBands == 1 ? " band whose frame has" : " bands whose frames have") + " no timestamp\n";
    if (zoneGuessedBands > 0)
        text += "# " + std::to_string(zoneGuessedBands) + (zoneGuessedBands == 1 ? " band's" : " bands'") +
                " clock time came without a UTC offset: taken as local time where it was read\n";
    // fromCsv() finds the zero by the exact opening words of these two notes, so a change of
    // wording here must be made there too.
    if (timeZero && zeroFrom == ZeroOrigin::GivenTimes)
        text += std::string(givenZeroPrefix) + decimalText(*timeZero, 6) + " s\n";
    else if (timeZero)
        text += "# race time: seconds from the start signal at " + QString::number(*timeZero, 'f', 6).toStdString() + " s of the file\n";
    // Bands of many thicknesses (a speed-corrected strip) say where each lies: its first line and
    // how many lines it has. Tables of bands alike keep the three columns they always had.
    const bool placed = std::any_of(bands.begin(), bands.end(),
                                    [&](const Band& band) { return band.thickness != bands.front().thickness; });
    text += placed ? "band,frame,time,line,lines\n" : "band,frame,time\n";
    char line[160];
    long long index = 0;
    for (const Band& band : bands) {
        const BandOrigin& origin = band.origin;
        // An unknown time leaves the field empty, which reads back as unknown. Clock times are
        // absolute and ignore the zero.
        const std::string time = origin.seconds < 0 ? std::string()
                                 : origin.clock    ? isoClockTime(origin.seconds).toStdString()
                                                   : decimalText(fromZero(origin.seconds), 6);
        if (placed)
            std::snprintf(line, sizeof line, "%lld,%lld,%s,%lld,%d\n", index, origin.frame, time.c_str(), band.start - first,
                          band.thickness);
        else
            std::snprintf(line, sizeof line, "%lld,%lld,%s\n", index, origin.frame, time.c_str());
        text += line;
        ++index;
    }
    return text;
}

// Only frame, time and thickness are restored; starts are added up anew, and the estimated and
// guessed-zone marks stay unset. On failure `times` may hold the bands read so far.
bool BandTimes::fromCsv(const std::string& text, BandTimes& times)
{
    times.clear();
    std::istringstream lines(text);
    std::string line;
    bool header = false;
    bool placed = false; // with each band's line and lines
    static const std::string racePrefix = "# race time: seconds from the start signal at ";
    std::optional<double> zero;
    ZeroOrigin zeroOrigin = ZeroOrigin::StartSignal;
    while (std::getline(lines, line)) {
        for (const auto& [prefix, origin] : {std::pair{racePrefix, ZeroOrigin::StartSignal},
                                             std::pair{std::string(givenZeroPrefix), ZeroOrigin::GivenTimes}})
            if (line.compare(0, prefix.size(), prefix) == 0) {
                // The number ends at the first space, before the unit. It must come ahead of the
                // rows, as each row's time is shifted while it is read.
                zero = QString::fromStdString(line.substr(prefix.size())).section(QLatin1Char(' '), 0, 0).toDouble();
                zeroOrigin = origin;
            }
        if (line.empty() || line[0] == '#')
            continue;
        if (!header) {
            if (line != "band,frame,time" && line != "band,frame,time,line,lines")
                return false;
            // The short header is 15 characters long, so anything longer is the five-column one.
            placed = line.size() > 15;
            header = true;
            continue;
        }
        const QStringList fields = QString::fromStdString(line).split(QLatin1Char(','));
        if (fields.size() != (placed ? 5 : 3))
            return false;
        BandOrigin origin;
        bool ok = false;
        origin.frame = fields[1].toLongLong(&ok);
        if (!ok)
            return false;
        int thickness = 1;
        if (placed) {
            thickness = fields[4].toInt(&ok);
            if (!ok || thickness < 1)
                return false;
        }
        if (!fields[2].isEmpty()) {
            // Undoes fromZero(): with a zero of 2.5, a time of 1.0 is written as -1.500000 and
            // becomes 1.0 again. Text that is no number is tried as an ISO clock time, which
            // replaces this value.
            origin.seconds = fields[2].toDouble(&ok) + (zero ? *zero : 0);
            if (!ok) {
                const QDateTime clock = QDateTime::fromString(fields[2], Qt::ISODateWithMs);
                if (!clock.isValid())
                    return false;
                origin.clock = true;
                origin.seconds = static_cast<double>(clock.toMSecsSinceEpoch()) / 1000;
            }
        }
        times.add(origin, thickness, false);
    }
    // Set even when no note gave a zero, because clear() leaves the former one in place.
    times.setZero(zero, zeroOrigin);
    return header;
}

QString BandTimes::copiedText(const BandOrigin& origin)
{
    return origin.clock && origin.seconds >= 0 ? isoClockTime(origin.seconds) : timeText(origin);
}

QString BandTimes::timeText(double seconds, bool clock)
{
    if (seconds < 0)
        return QStringLiteral("?");
    if (clock)
        return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000)).toString(QStringLiteral("HH:mm:ss.zzz"));
    // Rounding to milliseconds before splitting lets the carry reach the minutes: 59.9996 gives
    // 1:00.000, not 0:60.000.
    const long long ms = std::llround(seconds * 1000);
    const QLatin1Char zero('0');
    const long long wholeSeconds = ms / 1000;
    const QString fraction = QStringLiteral(".%1").arg(ms % 1000, 3, 10, zero);
    if (wholeSeconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(wholeSeconds / 3600).arg(wholeSeconds / 60 % 60, 2, 10, zero)
                   .arg(wholeSeconds % 60, 2, 10, zero) + fraction;
    return QStringLiteral("%1:%2").arg(wholeSeconds / 60).arg(wholeSeconds % 60, 2, 10, zero) + fraction;
}

QString BandTimes::raceText(double seconds)
{
    // Rounded first, so that a moment just before the start reads -0:00.000 only when it is.
    const double thousandths = std::round(seconds * 1000) / 1000;
    return (thousandths < 0 ? QStringLiteral("-") : QString()) + timeText(std::fabs(thousandths), false);
}

QString BandTimes::shownTime(const BandOrigin& origin) const
{
    // An unknown time must be caught before subtracting, or it would look like a moment before the
    // start.
    if (timeZero && !origin.clock && origin.seconds >= 0)
        return raceText(origin.seconds - *timeZero);
    return timeText(origin);
}

QString BandTimes::durationText(double seconds)
{
    // The sign is written apart because timeText() shows negative seconds as "?".
    return (seconds < 0 ? QStringLiteral("-") : QStringLiteral("+")) + timeText(std::fabs(seconds), false);
}
