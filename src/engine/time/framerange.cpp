/*
 * Turns the text of one bound into a frame number or a time in seconds by trying three patterns in
 * turn: digits with an f, plain seconds, then a clock; text that fits none gives nullopt.
 */
#include "time/framerange.h"

#include <QRegularExpression>

std::optional<FrameRange::Bound> parseFrameBound(const QString& text)
{
    FrameRange::Bound bound;
    static const QRegularExpression frameNumber(QStringLiteral("^(\\d+)f$"));
    static const QRegularExpression seconds(QStringLiteral("^\\d+(\\.\\d+)?s?$"));
    static const QRegularExpression clock(QStringLiteral("^(?:(\\d+):)?(\\d{1,2}):(\\d{1,2}(?:\\.\\d+)?)$"));
    if (const auto match = frameNumber.match(text); match.hasMatch()) {
        bool ok = false;
        bound.frame = match.captured(1).toLongLong(&ok);
        // More digits than a long long can hold leave `ok` false, so the bound is refused.
        return ok ? std::optional(bound) : std::nullopt;
    }
    bound.isFrame = false;
    if (seconds.match(text).hasMatch()) {
        bound.seconds = (text.endsWith(QLatin1Char('s')) ? text.chopped(1) : text).toDouble();
        return bound;
    }
    if (const auto match = clock.match(text); match.hasMatch()) {
        const double minutes = match.captured(2).toDouble();
        const double secs = match.captured(3).toDouble();
        if (minutes >= 60 || secs >= 60)
            return std::nullopt;
        // "1:02:03.5" gives 3600 + 120 + 3.5 = 3723.5; without hours the first group is empty and
        // counts as 0.
        bound.seconds = match.captured(1).toDouble() * 3600 + minutes * 60 + secs;
        return bound;
    }
    return std::nullopt;
}
