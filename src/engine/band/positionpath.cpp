/*
 * Turns the text of a moving position into keyframes and interpolates between them. parse() yields
 * at least one keyframe, in strictly increasing order, and positionAt() relies on both. An "A:B"
 * path has only placeholder moments 0 and 1 until setRun() supplies the real frames, so that call
 * comes before positionAt().
 */
#include "band/positionpath.h"

#include "time/framerange.h"

#include <QRegularExpression>

#include <cmath>

Expected<PositionPath> PositionPath::parse(const QString& text, bool signedPositions)
{
    // Plain decimals only: no exponent, plus sign or bare point. The limit of 1e6 below also keeps
    // the rounded position within an int.
    static const QRegularExpression number(QStringLiteral("^-?\\d+(\\.\\d+)?$"));
    const auto position = [&](const QString& item, double& value) {
        bool ok = number.match(item).hasMatch();
        value = item.toDouble();
        return ok && (signedPositions || value >= 0) && std::abs(value) <= 1e6;
    };
    PositionPath path;
    const QStringList ends = text.split(QLatin1Char(':'));
    // A time may hold a colon too: "5@1:30" splits in two here, and its '@' sends it to the
    // keyframe list.
    if (ends.size() == 2 && !text.contains(QLatin1Char('@'))) {
        double from = 0;
        double to = 0;
        if (!position(ends[0], from) || !position(ends[1], to))
            return Failure(QStringLiteral("--position %1: '%2' is not a position.").arg(text, position(ends[0], from) ? ends[1] : ends[0]));
        path.overTheRun = true;
        path.byFrame = true;
        path.keyframes = {{from, 0, ends[0]}, {to, 1, ends[1]}};
        return path;
    }
    for (const QString& item : text.split(QLatin1Char(','))) {
        const int at = item.indexOf(QLatin1Char('@'));
        double value = 0;
        const std::optional<FrameRange::Bound> when = at < 0 ? std::nullopt : parseFrameBound(item.mid(at + 1));
        if (at < 0 || !when || !position(item.left(at), value))
            return Failure(QStringLiteral("--position: '%1' is not a keyframe such as 540@10s or 540@300f.").arg(item));
        // The first keyframe sets the unit for the whole path, since frame numbers and seconds
        // cannot be compared.
        if (!path.keyframes.empty() && when->isFrame != path.byFrame) {
            return Failure(QStringLiteral("--position: '%1' is a %2 among %3; give all keyframes as frames or all as times.")
                               .arg(item, when->isFrame ? QStringLiteral("frame") : QStringLiteral("time"),
                                    path.byFrame ? QStringLiteral("frames") : QStringLiteral("times")));
        }
        path.byFrame = when->isFrame;
        const double moment = when->isFrame ? static_cast<double>(when->frame) : when->seconds;
        // Equal moments are refused as well, which keeps the divisor in positionAt() above zero.
        if (!path.keyframes.empty() && moment <= path.keyframes.back().at) {
            return Failure(QStringLiteral("--position: keyframe '%1' is not after '%2'; keyframes go in time order.")
                               .arg(item, path.keyframes.back().text));
        }
        path.keyframes.push_back({value, moment, item});
    }
    return path;
}

void PositionPath::setRun(long long firstFrame, long long lastFrame)
{
    if (!overTheRun)
        return;
    keyframes[0].at = static_cast<double>(firstFrame);
    // A run of one frame, say 5 to 5, gets moments 5 and 6: frame 5 takes A, and the two moments
    // stay apart.
    keyframes[1].at = static_cast<double>(std::max(lastFrame, firstFrame + 1));
}

int PositionPath::positionAt(const BandOrigin& origin) const
{
    const double moment = byFrame ? static_cast<double>(origin.frame) : origin.seconds;
    double position = keyframes.front().position;
    if (moment >= keyframes.back().at) {
        position = keyframes.back().position;
    } else if (moment > keyframes.front().at) {
        size_t next = 1;
        // Ends before the list does, because the moment is earlier than the last keyframe's.
        while (keyframes[next].at <= moment)
            ++next;
        const Keyframe& a = keyframes[next - 1];
        const Keyframe& b = keyframes[next];
        position = a.position + (b.position - a.position) * (moment - a.at) / (b.at - a.at);
    }
    // With 100@0f,201@10f, frame 5 gives 100 + 101 * 5 / 10 = 150.5, hence 151; -2.5 gives -2.
    return static_cast<int>(std::floor(position + 0.5));
}

QString PositionPath::itemOutside(int extent) const
{
    for (const Keyframe& keyframe : keyframes)
        if (keyframe.position < 0 || std::floor(keyframe.position + 0.5) >= extent)
            return keyframe.text;
    return QString();
}
