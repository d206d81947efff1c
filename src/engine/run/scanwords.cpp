/*
 * Reads the texts a person typed into the settings of a scan, and words the refusal when one
 * cannot be read. The readers that fill an `into` return nothing on success and the message on
 * failure, while byteSize(), duration() and valueOf() return nothing on failure. Readers write
 * into `into` as they go, so after a refusal it may be half filled and should be dropped. The
 * lists of names are built at the first call and shared from then on; help, parsing and errors
 * draw on the same entries. Numeric limits come from ScanFields.
 */
#include "run/scanwords.h"

#include "band/bandcut.h"
#include "output/stripwriter.h"
#include "run/scanfields.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace {
// Between the words of a two-word name: "--snapshot-every", Python's "snapshot_every".
QString separator(const QString& prefix)
{
    // An empty prefix stands for the Python module, whose keywords cannot hold a hyphen.
    return prefix.isEmpty() ? QStringLiteral("_") : QStringLiteral("-");
}

// "a, b or c"
QString spokenList(QStringList items)
{
    // The list must hold at least one item, since takeLast() needs one. It is passed by value, so
    // the caller's list keeps its last item.
    const QString last = items.takeLast();
    return items.isEmpty() ? last : items.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}
} // namespace

QString NamedChoices::helpText() const
{
    QStringList explained;
    for (const Choice& choice : choices)
        explained << QStringLiteral("%1 (%2)").arg(choice.name, choice.help);
    // front() makes the first choice the default in the help, so reordering a list changes what is
    // announced. An empty list is not allowed here.
    return lead + spokenList(explained) + QStringLiteral(". Default: ") + choices.front().name + QLatin1Char('.');
}

QString NamedChoices::valueName() const
{
    QStringList names;
    for (const Choice& choice : choices)
        names << choice.name;
    return names.join(QLatin1Char('|'));
}

std::optional<int> NamedChoices::valueOf(const QString& text) const
{
    // The match is exact, case included: "Rows" does not name "rows".
    for (const Choice& choice : choices)
        if (choice.name == text)
            return choice.value;
    return std::nullopt;
}

QString NamedChoices::errorFor(const QString& prefix, const QString& text) const
{
    QStringList names;
    for (const Choice& choice : choices)
        names << choice.name;
    // The texts go in together, so a typed value such as "%1" is quoted back unchanged.
    return QStringLiteral("%1%2 must be %3, not '%4'.").arg(prefix, word, spokenList(names), text);
}

const NamedChoices& ScanWords::direction()
{
    static const NamedChoices choices{QStringLiteral("direction"), QString(),
                                      {{QStringLiteral("rows"), QStringLiteral("each band is rows, stacked top to bottom"),
                                        static_cast<int>(Direction::Rows)},
                                       {QStringLiteral("columns"), QStringLiteral("stacked left to right"),
                                        static_cast<int>(Direction::Columns)}}};
    return choices;
}

const NamedChoices& ScanWords::side()
{
    static const NamedChoices choices{QStringLiteral("side"), QString(),
                                      {{QStringLiteral("standard"), QStringLiteral("new bands at the bottom or right"),
                                        static_cast<int>(AppendSide::Standard)},
                                       {QStringLiteral("invert"), QStringLiteral("at the top or left"),
                                        static_cast<int>(AppendSide::Invert)}}};
    return choices;
}

const NamedChoices& ScanWords::band()
{
    // The choices are gathered from bandModes() once, inside the initialiser of the static, so a
    // mode added there gets its name, help and error here with no further change. The first mode
    // listed becomes the default.
    static const NamedChoices choices = [] {
        NamedChoices made{QStringLiteral("band"), QStringLiteral("What each frame gives: "), {}};
        for (const BandMode& mode : bandModes())
            made.choices.push_back({QLatin1String(mode.name), QLatin1String(mode.help), static_cast<int>(mode.kind)});
        return made;
    }();
    return choices;
}

const NamedChoices& ScanWords::order()
{
    // The values are bare numbers, not an enum's: whoever reads the order must take 0 as by name
    // and 1 as by time.
    static const NamedChoices choices{
        QStringLiteral("order"), QStringLiteral("The order of a sequence of images: "),
        {{QStringLiteral("name"), QStringLiteral("natural: img2 before img10"), 0},
         {QStringLiteral("time"),
          QStringLiteral("when each was taken: EXIF's DateTimeOriginal, else the file's modification time"), 1}}};
    return choices;
}

bool ScanWords::wholeNumber(const QString& text, long long minimum, long long& value)
{
    bool ok = false;
    // `value` is overwritten even when the text is refused, with 0 if it is no number, so it may
    // be used only after a true result.
    value = text.toLongLong(&ok);
    return ok && value >= minimum && value <= ScanFields::largestWholeNumber;
}

std::optional<QString> ScanWords::readBand(const QString& prefix, const QString& directionText, const QString& sideText,
                                           const QString& bandText, const QString& angleText,
                                           const QString& positionText, const QString& widthText, Band& into)
{
    // The three names are checked before anything is stored, which is what lets the lines below
    // dereference valueOf() without asking again. With several wrong names, the first in this
    // order is reported.
    const std::pair<const NamedChoices*, const QString*> named[] = {
        {&direction(), &directionText}, {&side(), &sideText}, {&band(), &bandText}};
    for (const auto& [choices, text] : named)
        if (!choices->valueOf(*text))
            return choices->errorFor(prefix, *text);
    SliceSettings& slice = into.slice;
    slice.direction = static_cast<Direction>(*direction().valueOf(directionText));
    slice.side = static_cast<AppendSide>(*side().valueOf(sideText));
    slice.kind = static_cast<BandKind>(*band().valueOf(bandText));
    // An empty text leaves the angle that `into` came with.
    if (!angleText.isEmpty()) {
        bool ok = false;
        slice.angle = angleText.toDouble(&ok);
        const ScanField& angle = ScanFields::option(QStringLiteral("angle"));
        if (!ok || !std::isfinite(slice.angle) || slice.angle < angle.minimum || slice.angle > angle.maximum)
            return QStringLiteral("%1angle must be degrees from %2 to %3, not '%4'.")
                .arg(prefix)
                .arg(angle.minimum)
                .arg(angle.maximum)
                .arg(angleText);
        // This needs the band's kind, so it must come after the kind is stored above.
        if (slice.kind != BandKind::Slice)
            return QStringLiteral("%1angle is for %1band slice.").arg(prefix);
    }
    // Asked only once the angle is stored, because it decides what a position means: a place
    // counted from 0 for a straight slit, a signed distance from the centre for an angled one.
    const bool angled = slice.isAngled();
    long long number = 0;
    // Nine digits at most, so toInt() below cannot overflow: 999999999 fits in an int.
    static const QRegularExpression signedNumber(QStringLiteral("^-?\\d{1,9}$"));
    // The forms are tried from the narrowest to the widest. For an angled slit "center" writes no
    // position, so the one in `into` stays.
    if (positionText == QLatin1String("center")) {
        into.centred = !angled; // an angled slit's centre is its distance 0
    } else if (wholeNumber(positionText, 0, number)) {
        // wholeNumber() has capped the number at a billion, which an int holds.
        slice.position = static_cast<int>(number);
    } else if (angled && signedNumber.match(positionText).hasMatch()) {
        // Reached by negative distances such as "-20", since the branch before took those from 0
        // up. For a straight slit the same text falls through to the error at the end.
        slice.position = positionText.toInt();
    } else if (positionText.contains(QLatin1Char(':')) || positionText.contains(QLatin1Char('@'))) {
        // `angled` is passed on because the path's positions follow the same rule as a single one.
        // The parser's message speaks of "--position", which is replaced so that the Python
        // module's user reads "position".
        Expected<PositionPath> moving = PositionPath::parse(positionText, angled);
        if (!moving)
            return QString(moving.failure().message()).replace(QStringLiteral("--position"), prefix + QStringLiteral("position"));
        into.positionPath = std::move(*moving);
    } else {
        return QStringLiteral("%1position must be a whole number from 0, center, A:B or keyframes such as "
                              "0@0s,540@10s, not '%2'.")
            .arg(prefix, positionText);
    }
    const ScanField& width = ScanFields::option(QStringLiteral("width"));
    // `number` is reused: takesWhole() fills it with the width, and the position it may have held
    // is already stored.
    if (!width.takesWhole(widthText, number))
        return QStringLiteral("%1width must be a whole number from %2, not '%3'.").arg(prefix).arg(width.minimum).arg(widthText);
    slice.width = static_cast<int>(number);
    return std::nullopt;
}

std::optional<QString> ScanWords::readRange(const QString& prefix, const QString& fromWord, const QString& from,
                                            const QString& toWord, const QString& to, const QString& step,
                                            FrameRange& into)
{
    const ScanField& stepField = ScanFields::option(QStringLiteral("step"));
    if (!stepField.takesWhole(step, into.step))
        return QStringLiteral("%1step must be a whole number from %2, not '%3'.").arg(prefix).arg(stepField.minimum).arg(step);
    // Both ends go through one loop by pointer, so the parsed bound lands directly in `into`. An
    // empty text is skipped and leaves that end as it was.
    for (const auto& [word, text, bound] : {std::tuple{&fromWord, &from, &into.from}, std::tuple{&toWord, &to, &into.to}}) {
        if (text->isEmpty())
            continue;
        *bound = parseFrameBound(*text);
        if (!*bound)
            return QStringLiteral("%1%2 takes a frame number with f (300f), seconds (12.5 or 12.5s) or "
                                  "[hh:]mm:ss[.fff], not '%3'.")
                .arg(prefix, *word, *text);
    }
    // A stop in frames is the last frame taken; one in seconds is the moment before which they are.
    if (into.from && into.to && !into.from->isFrame && !into.to->isFrame && into.from->seconds == into.to->seconds)
        return QStringLiteral("%1%2 %3 and %1%4 %5 are one moment: the range is empty (a stop in seconds takes the "
                              "frames before it).")
            .arg(prefix, fromWord, from, toWord, to);
    // Bounds are compared only when both are frames or both are seconds; "300f" with "12.5"
    // passes, as ordering them takes the frames' times. Equal frames pass too, because the stop
    // frame is itself taken: 300f to 300f is one frame. Equal seconds were refused just above.
    if (into.from && into.to && into.from->isFrame == into.to->isFrame &&
        (into.from->isFrame ? into.from->frame > into.to->frame : into.from->seconds > into.to->seconds))
        return QStringLiteral("%1%2 %3 comes after %1%4 %5: no frame lies between them.")
            .arg(prefix, fromWord, from, toWord, to);
    return std::nullopt;
}

std::optional<long long> ScanWords::byteSize(const QString& text)
{
    // Group 1 is the number and group 2 the unit's letter; the "B" or "iB" after it changes
    // nothing, so "2G", "2GB" and "2GiB" are the same size.
    static const QRegularExpression size(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?)\\s*([KMGT]?)(?:i?B)?\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = size.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString unit = match.captured(2).toUpper();
    // The letter's place in "KMGT" gives the power of 1024: G is at 2, so the power is 3 and
    // "1.5GiB" is 1.5 * 1024^3 = 1610612736 bytes. The unit was put in upper case because
    // indexOf() heeds case, though the pattern does not. A missing unit is handled apart, or it
    // would be found at 0 and count as K.
    const int power = unit.isEmpty() ? 0 : QStringLiteral("KMGT").indexOf(unit) + 1;
    const double bytes = match.captured(1).toDouble() * std::pow(1024.0, power);
    // The upper bound lies below the largest long long, about 9.22e18, so the cast is defined.
    // "0.5" is refused as less than a byte while "0.5K" gives 512; a fraction of a byte left over
    // is cut off.
    if (!(bytes >= 1) || bytes > 9e18)
        return std::nullopt;
    return static_cast<long long>(bytes);
}

std::optional<double> ScanWords::duration(const QString& text)
{
    // Hours, minutes and seconds are each optional but must come in that order. The "s" may be
    // left out, so a bare number after the hours is seconds: "1h30" is 3630, while "1h30m" is
    // 5400.
    static const QRegularExpression duration(
        QStringLiteral("^\\s*(?:(\\d+(?:\\.\\d+)?)h)?(?:(\\d+(?:\\.\\d+)?)min|(\\d+(?:\\.\\d+)?)m)?(?:(\\d+(?:\\.\\d+)?)s?)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = duration.match(text);
    // With its parts all optional the pattern also matches blank text, which has to be refused
    // separately.
    if (!match.hasMatch() || text.trimmed().isEmpty())
        return std::nullopt;
    // Groups 2 and 3 are the "min" and "m" spellings, of which at most one matched. A group that
    // did not match converts to 0, so adding them gives the minutes.
    const double seconds = match.captured(1).toDouble() * 3600 +
                           (match.captured(2).toDouble() + match.captured(3).toDouble()) * 60 + match.captured(4).toDouble();
    if (!(seconds > 0) || seconds > 1e9)
        return std::nullopt;
    return seconds;
}

std::optional<QString> ScanWords::readZero(const QString& prefix, const QString& value, Zero& into)
{
    // Starting afresh keeps a signal, a search or a time from an earlier reading out of this one.
    into = Zero();
    if (value == QLatin1String("audio")) {
        into.atSignal = true;
        return std::nullopt;
    }
    // Neither side may hold a hyphen, so "audio:2-3-4" does not match.
    static const QRegularExpression searched(QStringLiteral("^audio:([^-]*)-([^-]*)$"));
    if (value.startsWith(QLatin1String("audio:"))) {
        const QRegularExpressionMatch match = searched.match(value);
        // One side may be left open but not both: "audio:-" is refused, plain "audio" being the
        // way to search without limits.
        bool readable = match.hasMatch() && !(match.captured(1).isEmpty() && match.captured(2).isEmpty());
        for (const auto& [text, bound] :
             {std::pair{match.captured(1), &into.search.from}, std::pair{match.captured(2), &into.search.to}}) {
            // Once something was unreadable the loop does nothing more, so a good second time
            // cannot turn `readable` true again. An open side keeps SignalSearch's own value.
            if (!readable || text.isEmpty())
                continue;
            const std::optional<FrameRange::Bound> read = parseFrameBound(text);
            // A frame number such as "300f" is refused, since the search runs between times.
            readable = read && !read->isFrame;
            if (readable)
                *bound = read->seconds;
        }
        if (!readable)
            return QStringLiteral("%1zero audio:FROM-TO looks for the start signal between two times of the file, either "
                                  "left open (audio:2-3, audio:1:30-, audio:-45.5), not '%2'.")
                .arg(prefix, value);
        // Checked after both sides are read; an open side takes part with its default. Equal times
        // are refused as well, as they leave nothing to search.
        if (into.search.from >= into.search.to)
            return QStringLiteral("%1zero %2: the search ends before it begins.").arg(prefix, value);
        into.atSignal = true;
        return std::nullopt;
    }
    // What is left must be a time. A frame number parses as a bound too, so it has to be turned
    // away explicitly.
    const std::optional<FrameRange::Bound> bound = parseFrameBound(value);
    if (!bound || bound->isFrame)
        return QStringLiteral("%1zero must be audio, audio:FROM-TO or a time of the file (12.5, 12.5s, mm:ss.fff), not '%2'.")
            .arg(prefix, value);
    into.seconds = bound->seconds;
    return std::nullopt;
}

std::optional<QString> ScanWords::readSpeed(const QString& value, SpeedCorrection& into)
{
    // The fresh value already stands for "auto", so that word returns without setting anything.
    into = SpeedCorrection();
    if (value == QLatin1String("auto"))
        return std::nullopt;
    into.source = SpeedCorrection::Source::Table;
    // Any other text is a path, so a table in a file called "auto" needs a path such as "./auto".
    // The condition holds when read() reports a failure.
    if (const Failure unread = SpeedTable::read(value, into.table))
        return QStringLiteral("Cannot read the motion table %1: %2.").arg(QDir::toNativeSeparators(value), unread.message());
    return std::nullopt;
}

// Returns nothing when the slit suits speed correction. The checks run in a fixed order, so a slit
// with several obstacles is told about the angle first, then the band's kind, then the movement.
std::optional<QString> ScanWords::speedSlitProblem(const QString& prefix, const SliceSettings& slice, bool moving)
{
    if (slice.isAngled())
        return QStringLiteral("%1speed takes one straight slit of a strip made whole: not with %1angle.").arg(prefix);
    if (slice.kind != BandKind::Slice) {
        // `slice` holds the kind as an enum, so its name is looked up backwards in the list that
        // readBand() reads from, and the message repeats the word the user typed.
        QString name;
        for (const NamedChoices::Choice& choice : band().choices)
            if (choice.value == static_cast<int>(slice.kind))
                name = choice.name;
        return QStringLiteral("%1speed takes the band as a slice of the frame: not with %1band %2.").arg(prefix, name);
    }
    if (moving)
        return QStringLiteral("%1speed takes a slit that stays in place: not a moving %1position.").arg(prefix);
    return std::nullopt;
}

std::optional<QString> ScanWords::readSnapshot(const QString& prefix, const QString& path, const QString& every,
                                               const QString& length, SnapshotSettings& into)
{
    into = SnapshotSettings();
    into.path = path;
    // The format is settled by the file's name alone, before the other texts are read, so a bad
    // ending is reported first.
    const std::optional<StripFormat> format = stripFormatForPath(path);
    if (!format)
        return QStringLiteral("The snapshot '%1' must end in %2.").arg(path, stripFormatExtensionsText());
    into.format = *format;
    if (!every.isEmpty()) {
        const std::optional<double> seconds = duration(every);
        // duration() has already refused zero and text that is no time; this adds the floor, so
        // "0.05s" is refused and "0.1s" passes.
        if (!seconds || *seconds < 0.1)
            return QStringLiteral("%1snapshot%2every must be a length of time of a tenth of a second or more (30s, 5m), "
                                  "not '%3'.")
                .arg(prefix, separator(prefix), every);
        into.everySeconds = *seconds;
    }
    // The field is looked up by its hyphenated name for both front ends; only the message changes
    // the separator. An empty length skips takesWhole(), leaving the default in `lastBands`.
    const ScanField& lengthField = ScanFields::option(QStringLiteral("snapshot-length"));
    if (!length.isEmpty() && !lengthField.takesWhole(length, into.lastBands))
        return QStringLiteral("%1snapshot%2length must be a whole number from %3, not '%4'.")
            .arg(prefix, separator(prefix))
            .arg(lengthField.minimum)
            .arg(length);
    return std::nullopt;
}
