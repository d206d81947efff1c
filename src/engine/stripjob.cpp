#include "stripjob.h"

#include "videofile.h"
#include "videoprobe.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

QString cannotOpenMessage(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot open %1: the file cannot be read as a video (%2).")
        .arg(QDir::toNativeSeparators(path), reason);
}

std::optional<FrameRange::Bound> parseFrameBound(const QString& text)
{
    FrameRange::Bound bound;
    static const QRegularExpression frameNumber(QStringLiteral("^(\\d+)f$"));
    static const QRegularExpression seconds(QStringLiteral("^\\d+(\\.\\d+)?s?$"));
    static const QRegularExpression clock(QStringLiteral("^(?:(\\d+):)?(\\d{1,2}):(\\d{1,2}(?:\\.\\d+)?)$"));
    if (const auto match = frameNumber.match(text); match.hasMatch()) {
        bool ok = false;
        bound.frame = match.captured(1).toLongLong(&ok);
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
        bound.seconds = match.captured(1).toDouble() * 3600 + minutes * 60 + secs;
        return bound;
    }
    return std::nullopt;
}

StripJob::StripJob(const QString& path, const SliceSettings& slice, bool centred, const FrameRange& range)
    : path(path), slice(slice), centred(centred), range(range)
{
}

StripJobResult StripJob::run(const std::atomic<bool>& cancel,
                             const std::function<void(const StripJobProgress&)>& progress)
{
    StripJobResult result;
    // A file whose frames cannot be numbered from its packets, or whose decoder gives frames the
    // packets did not announce, is read again from the start, counting: slower, never different.
    if (run(cancel, progress, true, result) || cancel)
        return result;
    result = StripJobResult();
    run(cancel, progress, false, result);
    return result;
}

bool StripJob::run(const std::atomic<bool>& cancel, const std::function<void(const StripJobProgress&)>& progress,
                   bool skipAhead, StripJobResult& result)
{
    VideoFile file;
    // Decoder threads below this thread's priority keep it fed: it cuts the bands and hands
    // packets to the decoder, and every moment it waits for a core stalls the whole pipeline.
    DecodingOptions decoding;
    decoding.lowPriority = true;
    decoding.cores = decoderCores;
    if (!file.open(localPath(path), decoding)) {
        result.error = cannotOpenMessage(path, QString::fromStdString(file.errorText()));
        return true;
    }
    const VideoFileInfo& info = file.info();
    const long long step = std::max<long long>(range.step, 1);
    const bool frameBound = (range.from && range.from->isFrame) || (range.to && range.to->isFrame);
    // Frame numbers, and frames skipped without decoding, need every frame's number before
    // decoding starts; a range of times alone needs only a seek.
    const bool indexed = skipAhead && (frameBound || step > 1) && file.indexFrames();
    if (skipAhead && (frameBound || step > 1) && !indexed)
        return false;
    long long first = 0;
    long long last = -1; // open
    if (indexed) {
        const long long count = file.indexedFrameCount();
        if (range.from)
            first = range.from->isFrame ? range.from->frame : file.firstIndexedFrameFrom(range.from->seconds);
        last = !range.to ? count - 1 : range.to->isFrame ? std::min(range.to->frame, count - 1)
                                                         : file.lastIndexedFrameBefore(range.to->seconds);
        file.takeOnly(first, std::max(first, last), step);
        if (first > 0 && first < count)
            file.seekTo(file.indexedFrameTime(first));
    } else if (skipAhead && range.from && !range.from->isFrame) {
        file.seekTo(range.from->seconds);
    }

    // Progress is measured in frames when a bound is a frame number, else in seconds.
    const bool countFrames = frameBound;
    const auto measure = [&](const FrameRange::Bound& bound) {
        return bound.isFrame ? static_cast<double>(bound.frame) : bound.seconds;
    };
    const double start = range.from ? measure(*range.from) : 0.0;
    const double end = range.to ? measure(*range.to)
                                : countFrames ? static_cast<double>(info.frameCount - 1) : info.durationSeconds;

    StripComposer composer;
    StripJobProgress report;
    long long inRange = 0;
    for (long long counted = 0; !cancel && file.nextFrame(); ++counted) {
        const long long index = indexed ? file.frameNumber() : counted;
        if (indexed && index < 0)
            return false; // a frame the packets did not announce
        const double time = file.frameTime() >= 0 ? file.frameTime()
                                                  : info.frameRate > 0 ? index / info.frameRate : -1;
        if (indexed) {
            if (index < first)
                continue;
            if (index > last)
                break;
            if (!file.isTaken(index))
                continue;
        } else {
            const auto at = [&](const FrameRange::Bound& bound) {
                return bound.isFrame ? static_cast<double>(index) : time;
            };
            if (range.from && at(*range.from) < measure(*range.from))
                continue;
            if (range.to && (range.to->isFrame ? index > range.to->frame : time >= range.to->seconds))
                break; // nothing later is wanted: decode no further
        }
        if (inRange++ == 0 && !prepare(file.size(), info.frameCount, composer, result.error))
            return true;
        if (!indexed && (inRange - 1) % step != 0)
            continue;
        try {
            if (!composer.addBand(file, slice)) {
                ++result.framesWithoutBand;
                continue;
            }
        } catch (const std::exception& error) {
            const JoinFailure failure = StripComposer::describe(error);
            result.error = failure.outOfMemory ? notEnoughMemory(composer.strip())
                                               : QStringLiteral("Cannot convert %1: %2")
                                                     .arg(QDir::toNativeSeparators(path), failure.reason);
            return true;
        }
        ++result.framesUsed;
        if (progress) {
            const double now = countFrames ? static_cast<double>(index) : time;
            report.framesUsed = result.framesUsed;
            report.fraction = end > start && now >= 0 ? std::clamp((now - start) / (end - start), 0.0, 1.0) : -1;
            progress(report);
        }
    }
    result.damagedFrames = file.damagedFrames();
    if (cancel) {
        result.error = QStringLiteral("interrupted");
    } else if (file.framesRead() == 0) {
        result.error = cannotOpenMessage(path, QStringLiteral("no frame could be decoded"));
    } else if (composer.strip().isEmpty()) {
        result.error = result.framesWithoutBand > 0
                           ? QStringLiteral("Cannot convert %1: no frame reaches the band.").arg(QDir::toNativeSeparators(path))
                           : QStringLiteral("Cannot convert %1: no frame lies in the chosen range.")
                                 .arg(QDir::toNativeSeparators(path));
    } else {
        result.strip = composer.strip().picture();
    }
    return true;
}

QString StripJob::notEnoughMemory(const StripBuffer& strip) const
{
    const double bytes = 3.0 * strip.rows() * strip.cols();
    return QStringLiteral("Not enough memory to make the strip of %1 (%2 MB).")
        .arg(QDir::toNativeSeparators(path), QLocale(QLocale::English).toString(qRound64(bytes / 1e6)));
}

bool StripJob::prepare(cv::Size frame, long long frameCount, StripComposer& composer, QString& error)
{
    const int extent = slice.direction == Direction::Rows ? frame.height : frame.width;
    if (centred)
        slice.position = std::max(0, (extent - std::max(slice.width, 1)) / 2);
    if (slice.position >= extent) {
        error = QStringLiteral("Cannot convert %1: position %2 is outside the %3x%4 frame.")
                    .arg(QDir::toNativeSeparators(path))
                    .arg(slice.position)
                    .arg(frame.width)
                    .arg(frame.height);
        return false;
    }
    composer.reserveForFrames(frame, slice, frameCount / std::max<long long>(range.step, 1) + 1);
    return true;
}
