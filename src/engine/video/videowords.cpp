#include "video/videowords.h"

#include <QRegularExpression>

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
    static const NamedChoices choices{QStringLiteral("codec"), QString(),
                                      {{QStringLiteral("h264"), QString(), static_cast<int>(VideoCodec::H264)},
                                       {QStringLiteral("ffv1"), QString(), static_cast<int>(VideoCodec::Ffv1)},
                                       {QStringLiteral("vp9"), QString(), static_cast<int>(VideoCodec::Vp9)}}};
    return choices;
}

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

std::optional<QString> VideoWords::readDelay(const QString& prefix, const QString& text, LineDelay& into)
{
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
    const long long numerator = match.captured(3).toLongLong() * denominator + (fraction.isEmpty() ? 0 : fraction.toLongLong());
    if (numerator > largestFactor * denominator)
        return problem;
    into.lines = match.captured(1) == QLatin1String("rows") ? Direction::Rows : Direction::Columns;
    into.numerator = match.captured(2).isEmpty() ? numerator : -numerator;
    into.denominator = denominator;
    return std::nullopt;
}
