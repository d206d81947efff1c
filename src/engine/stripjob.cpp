#include "stripjob.h"

#include "bandcut.h"

#include "stripstream.h"

#include "videofile.h"
#include "videoprobe.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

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
    if (!stills.empty()) {
        runImages(cancel, progress, result);
        return result;
    }
    // A file whose frames cannot be numbered from its packets, or whose decoder gives frames the
    // packets did not announce, is read again from the start, counting: slower, never different.
    if (run(cancel, progress, true, result) || cancel)
        return result;
    result = StripJobResult();
    run(cancel, progress, false, result);
    return result;
}

namespace {
// Runs of fewer pixels than this are not worth a second decoder.
constexpr double smallestSplitRun = 2e8;
} // namespace

// One stretch of the frames taken, decoded by its own file and joined into its own strip.
struct StripJob::Part {
    VideoFile file;
    StripComposer composer;
    std::vector<StripComposer> otherSlits;
    long long first = 0;  // frame numbers, with an index
    long long last = -1;
    long long framesUsed = 0;
    long long framesWithoutBand = 0;
    QString error;
    // A frame the index does not hold, or no thread for a part: read again from the start, whole.
    bool readAgain = false;
};

namespace {
// Writes the lines [0, count) of a strip of rows to `stream`, a few MiB at a time.
bool streamLines(const StripBuffer& strip, int count, StripStream& stream)
{
    const int step = std::max(1, static_cast<int>((16LL << 20) / (3LL * strip.cols())));
    for (int done = 0; done < count; done += step)
        if (!stream.write(strip.region(cv::Rect(0, done, strip.cols(), std::min(step, count - done)))))
            return false;
    return true;
}
} // namespace

void StripJob::streamTo(const QString& output, StripFormat format, bool replaceExisting, std::function<void()> committed)
{
    streamOutput = StreamOutput{output, format, replaceExisting, std::move(committed)};
}

bool StripJob::streams() const
{
    return streamOutput && StripStream::canStream(streamOutput->format) && slice.direction == Direction::Rows &&
           !slice.atFront();
}

bool StripJob::run(const std::atomic<bool>& cancel, const std::function<void(const StripJobProgress&)>& progress,
                   bool skipAhead, StripJobResult& result)
{
    Part main;
    VideoFile& file = main.file;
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
    long long step = std::max<long long>(range.step, 1);
    const bool frameBound = (range.from && range.from->isFrame) || (range.to && range.to->isFrame);
    // A long run is cut at keyframes into parts decoded side by side, one per core, each on one
    // thread: the cores then never wait on one another, as a decoder's frame threads do.
    const int cores = decoderCores > 0 ? decoderCores : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const bool splittable =
        cores > 1 && static_cast<double>(info.frameCount) * info.width * info.height >= smallestSplitRun;
    // A format that may not hold the strip: the frames are counted first, so that it is said
    // before the work, not after.
    const int extent = slice.direction == Direction::Rows ? info.height : info.width;
    SliceSettings settled = slice;
    if (centred)
        settled.position = slice.centredIn(extent);
    const long long thickness = settled.thicknessWithin(extent);
    const long long longestSide = outputFormat ? stripFormatMaxSide(*outputFormat) : 0;
    const bool mayNotFit = longestSide > 0 && info.frameCount / step * thickness > longestSide / 2;
    // Seeking, frames skipped without decoding and parts need every frame's number before
    // decoding starts, so that each band still tells its frame's.
    const bool movesOverTheRun = positionPath && positionPath->spansTheRun();
    const bool indexed = skipAhead && (range.from || step > 1 || splittable || mayNotFit || maxLength > 0 || movesOverTheRun) &&
                         file.indexFrames();
    if (skipAhead && (range.from || step > 1 || maxLength > 0) && !indexed)
        return false;
    if (indexed) {
        const long long count = file.indexedFrameCount();
        if (range.from)
            main.first = range.from->isFrame ? range.from->frame : file.firstIndexedFrameFrom(range.from->seconds);
        main.last = !range.to ? count - 1 : range.to->isFrame ? std::min(range.to->frame, count - 1)
                                                              : file.lastIndexedFrameBefore(range.to->seconds);
        // --max-length: the smallest step that keeps the strip within it.
        if (maxLength > 0 && main.last >= main.first)
            step = std::max(1LL, (main.last - main.first + maxLength) / maxLength);
        file.takeOnly(main.first, std::max(main.first, main.last), step);
    }
    result.step = step;
    if (movesOverTheRun) {
        const long long first = indexed ? main.first : range.from && range.from->isFrame ? range.from->frame : 0;
        const long long last = indexed ? main.last : range.to && range.to->isFrame ? range.to->frame : info.frameCount - 1;
        positionPath->setRun(first, std::max(first, last - (last - first) % step));
    }

    if (indexed && longestSide > 0 && main.last >= main.first) {
        const long long bands = (main.last - main.first) / step + 1;
        // In pieces, each piece is what the format must hold.
        const long long length = (pieceBands > 0 ? std::min(bands, pieceBands) : bands) * thickness;
        if (length > longestSide) {
            const QLocale english(QLocale::English);
            const QString fitting = QString::number(std::max(1LL, longestSide / std::max(1LL, thickness)));
            result.error = QStringLiteral("%1 cannot hold the strip of %2: %3 %4, at most %5; %6 can, or with %1 "
                                          "--split %7 (pieces) or --max-length %7 (fewer frames).")
                               .arg(QString::fromLatin1(stripFormatName(*outputFormat)), QDir::toNativeSeparators(path),
                                    english.toString(length),
                                    slice.direction == Direction::Rows ? QStringLiteral("rows") : QStringLiteral("columns"),
                                    english.toString(longestSide), formatsThatHold(length), fitting);
            return true;
        }
    }

    // The other parts start at keyframes, once the first frame has settled the band.
    std::vector<std::unique_ptr<Part>> parts;
    DecodingOptions oneThread = decoding;
    oneThread.cores = 1;
    if (indexed && splittable) {
        // Parts of about equal length, or none: a short part leaves a core idle while a long one
        // decodes on one thread.
        const std::vector<long long>& keyframes = file.indexedKeyframes();
        const long long length = main.last - main.first + 1;
        std::vector<long long> starts;
        for (int k = 1; k < cores; ++k) {
            const long long middle = main.first + length * k / cores;
            auto key = std::lower_bound(keyframes.begin(), keyframes.end(), middle);
            if (key != keyframes.begin() && (key == keyframes.end() || *key - middle > middle - *std::prev(key)))
                --key;
            if (key == keyframes.end() || std::abs(*key - middle) > length / (4 * cores) ||
                *key <= (starts.empty() ? main.first : starts.back()) || *key > main.last) {
                starts.clear();
                break;
            }
            starts.push_back(*key);
        }
        for (const long long partStart : starts) {
            auto part = std::make_unique<Part>();
            part->first = partStart;
            part->last = main.last;
            (parts.empty() ? main.last : parts.back()->last) = partStart - 1;
            parts.push_back(std::move(part));
        }
        if (!parts.empty() && VideoFile::chosenThreads(info.width, info.height, cores).first != 1 &&
            !file.reopen(oneThread)) {
            result.error = cannotOpenMessage(path, QString::fromStdString(file.errorText()));
            return true;
        }
    }
    if (indexed && main.first > 0 && main.first < file.indexedFrameCount() && !seekToFrame(file, main.first, result.error))
        return true;

    // The parts and the slits share the memory; the strips they make at the end have all of it.
    const long long budget = memoryBudget > 0 ? memoryBudget : StripBuffer::defaultMemoryBudget();
    const long long strips = static_cast<long long>(otherSlits.size() + 1);
    std::vector<Part*> allParts{&main};
    for (const auto& part : parts)
        allParts.push_back(part.get());
    // A strip written while it is made keeps only a few MiB of rows in memory; the later parts,
    // which reach the file only at the end, keep theirs in the scratch file beyond a little.
    const long long streamedPartBudget = 64LL << 20;
    for (Part* part : allParts) {
        part->otherSlits.resize(otherSlits.size());
        const long long share = budget / strips / static_cast<long long>(parts.size() + 1);
        part->composer.strip().setMemoryBudget(streams() && part != &main ? std::min(share, streamedPartBudget) : share);
        for (StripComposer& other : part->otherSlits)
            other.strip().setMemoryBudget(budget / strips / static_cast<long long>(parts.size() + 1));
    }
    // Rows that no band can change any more go to the file as the strip is made.
    std::unique_ptr<StripStream> stream;
    if (streams())
        stream = std::make_unique<StripStream>(streamOutput->path, streamOutput->format, streamOutput->replaceExisting,
                                               info.frameCount / step * thickness);
    const auto cannotWrite = [&] {
        return QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(streamOutput->path), stream->errorString());
    };

    std::atomic<long long> framesUsed{0};
    const long long takenCount = indexed && (parts.empty() ? main.last : parts.back()->last) >= main.first
                                     ? ((parts.empty() ? main.last : parts.back()->last) - main.first) / step + 1
                                     : 0;
    // Progress is measured in frames taken with an index, in frames when a bound is a frame
    // number, else in seconds.
    const auto measure = [&](const FrameRange::Bound& bound) {
        return bound.isFrame ? static_cast<double>(bound.frame) : bound.seconds;
    };
    const double start = range.from ? measure(*range.from) : 0.0;
    const double end = range.to ? measure(*range.to)
                                : frameBound ? static_cast<double>(info.frameCount - 1) : info.durationSeconds;
    const auto report = [&](long long number, double time) {
        const long long used = ++framesUsed;
        if (!progress)
            return;
        StripJobProgress now;
        now.framesUsed = used;
        if (takenCount > 0) {
            now.fraction = std::min(1.0, static_cast<double>(used) / takenCount);
        } else {
            const double at = frameBound ? static_cast<double>(number) : time;
            now.fraction = end > start && at >= 0 ? std::clamp((at - start) / (end - start), 0.0, 1.0) : -1;
        }
        progress(now);
    };

    std::atomic<bool> partsStop{false};
    bool partsStarted = false;
    std::vector<std::thread> threads;
    // Decodes one part into its strip, band by band.
    std::function<void(Part&, bool)> decodePart;
    // No exception leaves a part: out of memory while decoding is this file's failure, and the
    // parts already started are still joined.
    const auto decodeCaught = [&](Part& part, bool isMain) {
        try {
            decodePart(part, isMain);
        } catch (const std::exception& error) {
            part.error = cannotGrow(error, part.composer.strip());
        }
    };
    decodePart = [&](Part& part, bool isMain) {
        VideoFile& source = part.file;
        long long inRange = 0;
        long long previous = -1;
        for (long long counted = 0; !cancel && !(!isMain && partsStop) && source.nextFrame(); ++counted) {
            const long long index = indexed ? source.frameNumber() : counted;
            // Frames are numbered in the order the file gives them: a frame the packets did not
            // announce, or timestamps that go back, are numbered by counting from the start.
            if (indexed && (index < 0 || index <= previous)) {
                part.readAgain = true;
                return;
            }
            previous = index;
            const double time = source.frameTime() >= 0 ? source.frameTime()
                                                        : info.frameRate > 0 ? index / info.frameRate : -1;
            if (indexed) {
                if (index < part.first)
                    continue;
                if (index > part.last)
                    break;
                if (!source.isTaken(index))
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
            if (isMain && inRange == 0) {
                if (!prepare(source.size(), part.error, result.note))
                    return;
                // The band is settled: the other parts may start.
                partsStarted = true;
                const auto crossOf = [&](const SliceSettings& settled) {
                    if (settled.isAngled() && settled.kind == BandKind::Slice)
                        return slitLineIn(source.size(), settled).samples();
                    return settled.direction == Direction::Rows ? source.size().width : source.size().height;
                };
                for (auto& other : parts) {
                    other->composer.fitBandsTo(crossOf(slice));
                    for (size_t k = 0; k < otherSlits.size(); ++k)
                        other->otherSlits[k].fitBandsTo(crossOf(otherSlits[k].slice));
                    Part* later = other.get();
                    try {
                        threads.emplace_back([&, later] {
                            if (!later->file.open(localPath(path), oneThread)) {
                                later->error = cannotOpenMessage(path, QString::fromStdString(later->file.errorText()));
                                return;
                            }
                            later->file.useIndexOf(file);
                            later->file.takeOnly(main.first, later->last, step);
                            if (seekToFrame(later->file, later->first, later->error))
                                decodeCaught(*later, false);
                        });
                    } catch (const std::system_error&) {
                        part.readAgain = true; // no thread to be had: one decoder does it all
                        partsStop = true;
                        return;
                    }
                }
            }
            if (!indexed && inRange % step != 0) {
                ++inRange;
                continue;
            }
            ++inRange;
            BandOrigin origin;
            origin.frame = index;
            origin.seconds = time;
            origin.estimated = source.frameTime() < 0 && time >= 0;
            bool joined = false;
            if (!joinBands(part, source, origin, joined))
                return;
            if (!joined)
                continue;
            if (isMain && stream) {
                StripBuffer& strip = part.composer.strip();
                const int finished = strip.finishedFrontLines();
                if (finished > 0) {
                    try {
                        if (!streamLines(strip, finished, *stream)) {
                            part.error = cannotWrite();
                            return;
                        }
                    } catch (const std::exception& error) {
                        part.error = cannotGrow(error, strip);
                        return;
                    }
                    strip.dropFrontLines(finished);
                }
            }
            report(index, time);
        }
    };
    decodeCaught(main, true);
    if (!main.error.isEmpty() || main.readAgain)
        partsStop = true; // what the other parts make is not wanted
    for (std::thread& thread : threads)
        thread.join();
    if (!cancel && main.error.isEmpty() && !parts.empty() && !partsStarted)
        return false; // the first part gave no frame to settle the band: read the file whole

    result.damagedFrames = file.damagedFrames();
    result.framesUsed = main.framesUsed;
    result.framesWithoutBand = main.framesWithoutBand;
    bool readAgain = main.readAgain;
    QString error = main.error;
    long long framesRead = file.framesRead();
    for (const auto& part : parts) {
        result.damagedFrames += part->file.damagedFrames();
        result.framesUsed += part->framesUsed;
        result.framesWithoutBand += part->framesWithoutBand;
        readAgain = readAgain || part->readAgain;
        if (error.isEmpty())
            error = part->error;
        framesRead += part->file.framesRead();
    }
    if (readAgain && !cancel)
        return false;
    if (!error.isEmpty()) {
        result.error = error;
        return true;
    }
    try {
        main.composer.strip().setMemoryBudget(budget / strips);
        for (const auto& part : parts)
            main.composer.join(part->composer, slice.atFront());
        for (size_t k = 0; k < otherSlits.size(); ++k) {
            main.otherSlits[k].strip().setMemoryBudget(budget / strips);
            for (const auto& part : parts)
                main.otherSlits[k].join(part->otherSlits[k], slice.atFront());
        }
    } catch (const std::exception& failure) {
        result.error = cannotGrow(failure, main.composer.strip());
        return true;
    }
    if (cancel) {
        result.error = QStringLiteral("interrupted");
    } else if (framesRead == 0 && !range.from) {
        result.error = cannotOpenMessage(path, QStringLiteral("no frame could be decoded"));
    } else if (main.composer.strip().isEmpty()) {
        result.error = result.framesWithoutBand > 0
                           ? QStringLiteral("Cannot convert %1: no frame reaches the band.").arg(QDir::toNativeSeparators(path))
                           : QStringLiteral("Cannot convert %1: no frame lies in the chosen range.")
                                 .arg(QDir::toNativeSeparators(path));
    } else if (stream) {
        const StripBuffer& strip = main.composer.strip();
        try {
            if (!streamLines(strip, strip.lines(), *stream) ||
                !stream->finish(main.composer.times().csv(), streamOutput->committed)) {
                result.error = cannotWrite();
                return true;
            }
        } catch (const std::exception& error) {
            result.error = cannotGrow(error, strip);
            return true;
        }
        result.times = main.composer.times();
        result.written = true;
        result.size = cv::Size(strip.cols(), static_cast<int>(stream->rowsWritten()));
    }
    if (result.error.isEmpty())
        takeStrips(main, result); // all, or with the first written, the others'
    return true;
}

bool StripJob::seekToFrame(VideoFile& source, long long frame, QString& error) const
{
    // A seek that cannot be trusted leaves the file at its start, which the index makes right; one
    // that cannot open the file again (it went away) fails it.
    if (source.seekTo(source.indexedFrameTime(frame)) || source.isOpen())
        return true;
    error = cannotOpenMessage(path, QString::fromStdString(source.errorText()));
    return false;
}

bool StripJob::joinBands(Part& part, BandSource& frame, const BandOrigin& origin, bool& joined) const
{
    SliceSettings bandSlice = slice;
    if (positionPath)
        bandSlice.position = positionPath->positionAt(origin);
    try {
        joined = part.composer.addBand(frame, bandSlice, origin);
        for (size_t k = 0; k < otherSlits.size(); ++k)
            part.otherSlits[k].addBand(frame, otherSlits[k].slice, origin);
    } catch (const std::exception& error) {
        part.error = cannotGrow(error, part.composer.strip());
        return false;
    }
    ++(joined ? part.framesUsed : part.framesWithoutBand);
    return true;
}

void StripJob::takeStrips(Part& main, StripJobResult& result) const
{
    if (!result.written) {
        result.strip = main.composer.strip().snapshot();
        result.times = main.composer.times();
        result.size = result.strip.size();
    }
    for (const StripComposer& other : main.otherSlits) {
        StripJobSlitResult slit;
        slit.strip = other.strip().snapshot();
        slit.size = slit.strip.size();
        slit.times = other.times();
        result.otherSlits.push_back(std::move(slit));
    }
}

void StripJob::runImages(const std::atomic<bool>& cancel, const std::function<void(const StripJobProgress&)>& progress,
                         StripJobResult& result)
{
    Part main;
    main.otherSlits.resize(otherSlits.size());
    const long long budget = memoryBudget > 0 ? memoryBudget : StripBuffer::defaultMemoryBudget();
    const long long strips = static_cast<long long>(otherSlits.size() + 1);
    main.composer.strip().setMemoryBudget(budget / strips);
    for (StripComposer& other : main.otherSlits)
        other.strip().setMemoryBudget(budget / strips);
    const long long count = static_cast<long long>(stills.size());
    long long step = std::max<long long>(range.step, 1);
    if (maxLength > 0)
        step = std::max(1LL, (count + maxLength - 1) / maxLength);
    result.step = step;
    if (positionPath)
        positionPath->setRun(0, (count - 1) / step * step);
    DecodingOptions oneCore;
    oneCore.cores = 1;
    bool prepared = false;
    for (long long index = 0; index < count && !cancel; index += step) {
        const ImageSequence::Image& image = stills[static_cast<size_t>(index)];
        VideoFile file;
        if (!file.open(localPath(image.path), oneCore) || !file.nextFrame()) {
            // Skipped and counted, as a damaged frame of a video is.
            ++result.damagedFrames;
            result.unreadableImages << QFileInfo(image.path).fileName();
            continue;
        }
        if (!prepared && !prepare(file.size(), result.error, result.note))
            return;
        prepared = true;
        BandOrigin origin;
        origin.frame = index;
        origin.seconds = image.seconds;
        origin.clock = true;
        origin.zoneGuessed = !image.zoneKnown;
        bool joined = false;
        if (!joinBands(main, file, origin, joined)) {
            result.error = main.error;
            return;
        }
        if (!joined)
            continue;
        if (progress) {
            StripJobProgress now;
            now.framesUsed = main.framesUsed;
            now.fraction = static_cast<double>(index + 1) / count;
            progress(now);
        }
    }
    result.framesUsed = main.framesUsed;
    result.framesWithoutBand = main.framesWithoutBand;
    if (cancel)
        result.error = QStringLiteral("interrupted");
    else if (!prepared)
        result.error = QStringLiteral("Cannot convert %1: no image could be read.").arg(QDir::toNativeSeparators(path));
    else if (main.composer.strip().isEmpty())
        result.error = QStringLiteral("Cannot convert %1: no image reaches the band.").arg(QDir::toNativeSeparators(path));
    else
        takeStrips(main, result);
}

QString StripJob::cannotGrow(const std::exception& error, const StripBuffer& strip) const
{
    const JoinFailure failure = StripComposer::describe(error);
    if (failure.outOfMemory)
        return notEnoughMemory(strip);
    return QStringLiteral("Cannot convert %1: %2%3")
        .arg(QDir::toNativeSeparators(path), failure.reason, failure.cacheFolder ? QStringLiteral(".") : QString());
}

QString StripJob::notEnoughMemory(const StripBuffer& strip) const
{
    const double bytes = 3.0 * strip.rows() * strip.cols();
    return QStringLiteral("Not enough memory to make the strip of %1 (%2 MB).")
        .arg(QDir::toNativeSeparators(path), QLocale(QLocale::English).toString(qRound64(bytes / 1e6)));
}

bool StripJob::prepare(cv::Size frame, QString& error, QString& note)
{
    const auto outside = [&](int position) {
        error = QStringLiteral("Cannot convert %1: position %2 is outside the %3x%4 frame.")
                    .arg(QDir::toNativeSeparators(path))
                    .arg(position)
                    .arg(frame.width)
                    .arg(frame.height);
        return false;
    };
    for (Slit& other : otherSlits) {
        const int extent = other.slice.direction == Direction::Rows ? frame.height : frame.width;
        if (other.centred)
            other.slice.position = other.slice.centredIn(extent);
        if (other.slice.position >= extent && other.slice.takesPosition())
            return outside(other.slice.position);
    }
    const int extent = slice.direction == Direction::Rows ? frame.height : frame.width;
    if (slice.isAngled() && slice.kind == BandKind::Slice) {
        // The position is the line's distance from the centre; where it lies is the line's to say.
        const SlitLine line = slitLineIn(frame, slice);
        // A line along the frame's side takes all of it; any other is cut by the frame's edges.
        const bool alongASide = line.step.x == 0 || line.step.y == 0;
        const int side = line.step.y == 0 ? frame.width : frame.height;
        if (line.samples() <= 0) {
            error = QStringLiteral("Cannot convert %1: the slit at %2 degrees, %3 pixels from the centre, misses the %4x%5 frame.")
                        .arg(QDir::toNativeSeparators(path))
                        .arg(slice.angle)
                        .arg(slice.position)
                        .arg(frame.width)
                        .arg(frame.height);
            return false;
        }
        if (!alongASide || line.samples() < side)
            note = QStringLiteral("%1: the slit at %2 degrees crosses the %3x%4 frame in %5 pixels; the band is those.")
                       .arg(QDir::toNativeSeparators(path))
                       .arg(slice.angle)
                       .arg(frame.width)
                       .arg(frame.height)
                       .arg(line.samples());
        return true;
    }
    if (centred)
        slice.position = slice.centredIn(extent);
    if (positionPath) {
        if (const QString outside = positionPath->itemOutside(extent); !outside.isEmpty()) {
            error = QStringLiteral("Cannot convert %1: --position keyframe '%2' is outside the %3x%4 frame.")
                        .arg(QDir::toNativeSeparators(path), outside)
                        .arg(frame.width)
                        .arg(frame.height);
            return false;
        }
        return true;
    }
    if (slice.position >= extent && slice.takesPosition())
        return outside(slice.position);
    return true;
}
