/*
 * Lists the words a video's options may take and reads a request's texts into SlitVideoSettings.
 * readVideo() resets the settings, then readMode() checks what is shown and which delay options go
 * with it, and readEncoding() checks the codec, container, quality, preset and sound. The first
 * problem found is returned as a message; no value means success. Messages use the names the words
 * carry, so the same checks serve the command line and Python.
 */
#include "video/videowords.h"

#include "run/scanfields.h"
#include "video/videocodecinfo.h"
#include "video/videoencoder.h"
#include "video/videofields.h"

#include <QRegularExpression>

// The numbers are SlitVideoMode's values, which readMode() casts back. The first choice is the
// default, so the order matters.
const NamedChoices& VideoWords::mode()
{
    static const NamedChoices choices{
        QStringLiteral("video-mode"), QStringLiteral("What the video shows: "),
        {{QStringLiteral("scan"), QStringLiteral("the strip as it grows, through a window the size of a frame"),
          static_cast<int>(SlitVideoMode::Scan)},
         {QStringLiteral("displace"), QStringLiteral("each row or column shown as many frames late as --delay says"),
          static_cast<int>(SlitVideoMode::Displace)},
         {QStringLiteral("map"), QStringLiteral("each pixel shown late by the grey of --time-map, white --max-delay frames"),
          static_cast<int>(SlitVideoMode::Map)}}};
    return choices;
}

const NamedChoices& VideoWords::codec()
{
    // Built from the codec table, so a new row there is a new word here. Default has no row and so
    // no word: it is what remains when no codec is given.
    static const NamedChoices choices = [] {
        NamedChoices made{QStringLiteral("codec"), QString(), {}};
        for (const VideoCodecInfo& info : VideoCodecInfo::all())
            made.choices.push_back({QLatin1String(info.word), QString(), static_cast<int>(info.codec)});
        return made;
    }();
    return choices;
}

// 1 and 0 stand for yes and no; readMode() compares with 1 to set keepTail.
const NamedChoices& VideoWords::tail()
{
    static const NamedChoices choices{
        QStringLiteral("video-tail"), QStringLiteral("After the last frame of a delayed video: "),
        {{QStringLiteral("keep"), QStringLiteral("go on until the latest line has shown it"), 1},
         {QStringLiteral("cut"), QStringLiteral("stop there, with as many frames as the input"), 0}}};
    return choices;
}

const NamedChoices& VideoWords::audio()
{
    static const NamedChoices choices{QStringLiteral("audio"), QStringLiteral("The input's sound: "),
                                      {{QStringLiteral("copy"), QStringLiteral("copied, when the container takes it"), 1},
                                       {QStringLiteral("none"), QStringLiteral("left out"), 0}}};
    return choices;
}

const QStringList& VideoWords::presets()
{
    static const QStringList names{"ultrafast", "superfast", "veryfast", "faster", "fast",
                                   "medium",    "slow",      "slower",   "veryslow", "placebo"};
    return names;
}

// Reads K as an exact fraction, with no floating point. "rows:-0.25" gives the digits 25 and the
// denominator 100, so -25/100; the fraction is not reduced. `into` is written only when the whole
// text is valid.
std::optional<QString> VideoWords::readDelay(const QString& prefix, const QString& text, LineDelay& into)
{
    // At least one digit must stand before the point, so "0.5" is read and ".5" is not. At most
    // five digits before it and six after keep the numerator below 10^11, well within long long.
    static const QRegularExpression delayText(QStringLiteral("^(rows|columns):(-?)(\\d{1,5})(?:\\.(\\d{1,6}))?$"));
    const QRegularExpressionMatch match = delayText.match(text);
    const QString problem =
        QStringLiteral("%1delay must be rows:K or columns:K, K frames of delay per line from -%2 to %2 (0.5, 2, -1), "
                       "not '%3'.")
            .arg(prefix)
            .arg(largestFactor)
            .arg(text);
    if (!match.hasMatch())
        return problem;
    const QString fraction = match.captured(4);
    long long denominator = 1;
    for (int digit = 0; digit < fraction.size(); ++digit)
        denominator *= 10;
    // For "2.05" this is 2 * 100 + 5 = 205: the zero after the point counts through the
    // denominator.
    const long long numerator = match.captured(3).toLongLong() * denominator + (fraction.isEmpty() ? 0 : fraction.toLongLong());
    // The sign is still apart, so one comparison covers both ends of the range, and multiplying
    // the limit avoids a division.
    if (numerator > largestFactor * denominator)
        return problem;
    into.lines = match.captured(1) == QLatin1String("rows") ? Direction::Rows : Direction::Columns;
    into.numerator = match.captured(2).isEmpty() ? numerator : -numerator;
    into.denominator = denominator;
    return std::nullopt;
}

namespace {
// The word's value, or its choices' default when it was not given.
QString valueOr(const VideoWords::Word& word, const NamedChoices& choices)
{
    // The first choice is the default, so putting another in front changes what a missing word
    // means.
    return word.value.value_or(choices.choices.front().name);
}

// The choices' error for `word`, named as its front end names it.
QString choiceError(const NamedChoices& choices, const VideoWords::Word& word)
{
    // Relies on errorFor() starting its text with the choices' own word when the prefix is empty:
    // the 10 characters of "video-tail" are cut off and the name the user typed takes their place.
    return word.name + choices.errorFor(QString(), word.value.value_or(QString())).mid(choices.word.size());
}

// "--" for the command line's names, nothing for Python's.
QString prefixOf(const VideoWords::Word& word)
{
    // readDelay() writes "delay" itself and needs only what stands before it.
    return word.name.startsWith(QLatin1String("--")) ? QStringLiteral("--") : QString();
}
} // namespace

std::optional<QString> VideoWords::readVideo(const Request& words, SlitVideoSettings& into)
{
    // Nothing from an earlier request survives. After a problem the settings may be partly filled
    // and should not be used.
    into = SlitVideoSettings();
    if (const std::optional<QString> problem = readMode(words, into))
        return problem;
    return readEncoding(words, into);
}

std::optional<QString> VideoWords::readMode(const Request& words, SlitVideoSettings& into)
{
    const QString modeName = valueOr(words.mode, mode());
    const std::optional<int> chosen = mode().valueOf(modeName);
    if (!chosen)
        return choiceError(mode(), words.mode);
    into.mode = static_cast<SlitVideoMode>(*chosen);
    // The words that make sense only with a delay. Scan wants none of them, displace needs the
    // delay, and map needs the picture and its largest delay; the tail is optional in the last
    // two.
    const std::vector<const Word*> delayed{&words.delay, &words.timeMap, &words.maxDelay, &words.tail};
    const std::vector<const Word*> wanted = into.mode == SlitVideoMode::Displace ? std::vector<const Word*>{&words.delay}
                                            : into.mode == SlitVideoMode::Map
                                                ? std::vector<const Word*>{&words.timeMap, &words.maxDelay}
                                                : std::vector<const Word*>();
    const auto isWanted = [&](const Word* word) { return std::find(wanted.begin(), wanted.end(), word) != wanted.end(); };
    // Words that do not belong are reported before missing ones: displace with a time map but no
    // delay complains of the time map. Words are told apart by their address within the request.
    for (const Word* word : delayed)
        if (word->value && !isWanted(word) && !(word == &words.tail && !wanted.empty()))
            return QStringLiteral("%1 does not go with %2 %3.").arg(word->name, words.mode.name, modeName);
    for (const Word* word : wanted)
        if (!word->value)
            return QStringLiteral("%1 %2 needs %3.").arg(words.mode.name, modeName, word->name);
    // The value can be read without a test, as the loop above returned if a wanted word was
    // missing.
    if (into.mode == SlitVideoMode::Displace)
        if (const std::optional<QString> problem = readDelay(prefixOf(words.delay), *words.delay.value, into.delay))
            return problem;
    if (into.mode == SlitVideoMode::Map) {
        into.timeMap = *words.timeMap.value;
        long long frames = 0;
        // The limits come from the option's row, so the check and the message cannot differ from
        // what the front ends declare.
        const ScanField& delays = VideoFields::option(QStringLiteral("max-delay"));
        if (!delays.takesWhole(*words.maxDelay.value, frames))
            return QStringLiteral("%1 must be a whole number of frames from %2 to %3, not '%4'.")
                .arg(words.maxDelay.name)
                .arg(delays.minimum)
                .arg(delays.maximum)
                .arg(*words.maxDelay.value);
        into.maxDelay = static_cast<int>(frames);
    }
    // Read in scan mode too, where the word cannot have been given and the default, keep, applies.
    const std::optional<int> keep = tail().valueOf(valueOr(words.tail, tail()));
    if (!keep)
        return choiceError(tail(), words.tail);
    into.keepTail = *keep == 1;
    return std::nullopt;
}

std::optional<QString> VideoWords::readEncoding(const Request& words, SlitVideoSettings& into)
{
    if (words.codec.value) {
        const std::optional<int> chosen = codec().valueOf(*words.codec.value);
        if (!chosen)
            return choiceError(codec(), words.codec);
        into.codec = static_cast<VideoCodec>(*chosen);
    }
    // into.codec stays Default when none was asked for, while the checks below need the codec
    // really written: a crf for .webm is held to VP9's range even with no codec named.
    const VideoCodec written = VideoEncoder::codecFor(words.output, into.codec);
    // Comes before the quality and preset, so a codec the container does not take is reported
    // first.
    if (const QString problem = VideoEncoder::outputProblem(words.output, into.codec); !problem.isEmpty())
        return problem;
    const VideoCodecInfo& info = VideoCodecInfo::of(written);
    if (words.crf.value) {
        const long long largest = info.largestCrf;
        long long crf = 0;
        // A negative default marks a codec with no quality to set; the message lists those that
        // have one.
        if (info.defaultCrf < 0) {
            QStringList withQuality;
            for (const VideoCodecInfo& other : VideoCodecInfo::all())
                if (other.defaultCrf >= 0)
                    withQuality << QLatin1String(other.name);
            return QStringLiteral("%1 is for %2; %3 keeps every pixel.")
                .arg(words.crf.name, withQuality.join(QStringLiteral(" and ")), QLatin1String(info.name));
        }
        // wholeNumber() is given only the lower limit, 0; the upper one depends on the codec and
        // is tested here.
        if (!ScanWords::wholeNumber(*words.crf.value, 0, crf) || crf > largest)
            return QStringLiteral("%1 must be a whole number from 0 to %2, not '%3'.")
                .arg(words.crf.name)
                .arg(largest)
                .arg(*words.crf.value);
        into.crf = static_cast<int>(crf);
    }
    if (words.preset.value) {
        // The codec is checked before the name, so a preset for VP9 is refused for the codec even
        // if x264 knows the word.
        if (!info.takesPreset)
            return QStringLiteral("%1 is x264's, for H.264.").arg(words.preset.name);
        if (!presets().contains(*words.preset.value))
            return QStringLiteral("%1 must be one of %2, not '%3'.")
                .arg(words.preset.name, presets().join(QStringLiteral(", ")), *words.preset.value);
        into.preset = *words.preset.value;
    }
    const std::optional<int> sound = audio().valueOf(valueOr(words.audio, audio()));
    if (!sound)
        return choiceError(audio(), words.audio);
    // With no word given the first choice, copy, applies, so the sound is kept unless "none" is
    // asked for.
    into.copyAudio = *sound == 1;
    return std::nullopt;
}
