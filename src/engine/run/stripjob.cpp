#include "run/stripjob.h"

#include "band/bandcut.h"
#include "band/picturebandsource.h"
#include "output/stripstream.h"
#include "source/scriptframes.h"
#include "source/stillimages.h"
#include "source/videofile.h"
#include "source/videoprobe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>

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

StripJob::StripJob(const QString& path, const SliceSettings& slice, bool centred, const FrameRange& range)
    : path(path), slice(slice), centred(centred), range(range)
{
}

namespace {
// Runs of fewer pixels than this are not worth a second decoder.
constexpr double smallestSplitRun = 2e8;

SliceSettings widthOf(SliceSettings slice, int width)
{
    slice.width = width;
    return slice;
}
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
    // With a sink: the frame whose band it is cutting, and the one decoded meanwhile.
    VideoFrame handed[2];
    int inHand = 0;
    std::optional<BandOrigin> pending; // the band started and not yet finished
    std::unique_ptr<SpeedCorrector> speed;
    std::unique_ptr<PictureBandSource> handedPicture; // a corrected band with the sink
};

// One reading of the file: what it plans, and what its parts share while they decode.
struct StripJob::Attempt {
    Attempt(const std::atomic<bool>& cancel, const std::function<void(const StripJobProgress&)>& progress,
            bool skipAhead, StripJobResult& result)
        : cancel(cancel), progress(progress), skipAhead(skipAhead), result(result)
    {
    }

    const std::atomic<bool>& cancel;
    const std::function<void(const StripJobProgress&)>& progress;
    bool skipAhead; // frames may be skipped and sought by the stream's timestamps
    StripJobResult& result;
    Attempted ending = Attempted::Finished; // how an attempt that ends early ends

    Part main;
    std::vector<std::unique_ptr<Part>> parts; // those after the main one, decoded side by side
    DecodingOptions decoding;
    bool indexed = false; // every frame's number is known before decoding starts
    bool splittable = false;
    long long step = 1;
    long long thickness = 1;   // of a band, along the strip
    std::uint32_t pixelsCrc = 0; // of the rows streamed so far, for a piece's record
    long long longestSide = 0; // the output format's; 0: no limit known
    std::unique_ptr<StripStream> stream;

    // Progress: in frames taken with an index, in frames when a bound is a frame number, else in
    // seconds.
    std::atomic<long long> framesUsed{0};
    long long takenCount = 0;
    bool frameBound = false;
    double start = 0;
    double end = 0;

    std::atomic<bool> partsStop{false};
    bool partsStarted = false;
    std::atomic<bool> sinkEnded{false};
    std::vector<std::thread> threads;

    bool stopped() const { return cancel || sinkEnded; }
};

StripJobResult StripJob::run(const std::atomic<bool>& cancel,
                             const std::function<void(const StripJobProgress&)>& progress)
{
    StripJobResult result;
    if (snapshotSettings && !bandSink)
        liveSnapshots = std::make_unique<LiveSnapshots>(*snapshotSettings, snapshotFailed);
    const auto snapshotsEnd = qScopeGuard([this] { liveSnapshots.reset(); });
    if (frameFeed) {
        ScriptFrames frames(*frameFeed);
        runFrameByFrame(frames, cancel, progress, result);
        return result;
    }
    // A folder is a sequence of its images, in natural name order.
    if (stills.empty() && QFileInfo(path).isDir()) {
        stills = ImageSequence::ordered(ImageSequence::imagesIn(path), false);
        if (stills.empty()) {
            result.error = cannotOpenMessage(path, QStringLiteral("it is a folder with no images (%1)").arg(ImageSequence::kindNames(QStringLiteral(" or "))));
            result.unreadable = true;
            return result;
        }
    }
    if (!stills.empty()) {
        StillImages images(stills);
        runFrameByFrame(images, cancel, progress, result);
        return result;
    }
    // A file whose frames cannot be numbered from its packets, or whose decoder gives frames the
    // packets did not announce, is read again from the start, counting: slower, never different.
    {
        Attempt first{cancel, progress, true, result};
        if (attempt(first) == Attempted::Finished || cancel || first.sinkEnded)
            return result;
    }
    if (bandSink)
        bandSink->restart();
    result = StripJobResult();
    Attempt again{cancel, progress, false, result};
    attempt(again);
    return result;
}

namespace {
// Writes the lines [0, count) of a strip of rows to `stream`, a few MiB at a time, carrying a
// piece's `pixelsCrc` on over them (none for a whole strip).
bool streamLines(const StripBuffer& strip, int count, StripStream& stream, std::uint32_t* pixelsCrc)
{
    const int step = std::max(1, static_cast<int>((16LL << 20) / (3LL * strip.cols())));
    for (int done = 0; done < count; done += step) {
        const cv::Mat rows = strip.region(cv::Rect(0, done, strip.cols(), std::min(step, count - done)));
        if (pixelsCrc)
            *pixelsCrc = PartRecord::crcOfRows(*pixelsCrc, rows);
        if (!stream.write(rows))
            return false;
    }
    return true;
}

// The CRC-32 of a picture's pixels, row after row, as its file gives them back.
std::uint32_t crcOfPicture(const PictureSource& picture)
{
    const cv::Size size = picture.size();
    const int step = std::max(1, static_cast<int>((16LL << 20) / (3LL * std::max(1, size.width))));
    std::uint32_t crc = 0;
    for (int y = 0; y < size.height; y += step)
        crc = PartRecord::crcOfRows(crc, picture.read(cv::Rect(0, y, size.width, std::min(step, size.height - y))));
    return crc;
}

double measure(const FrameRange::Bound& bound)
{
    return bound.isFrame ? static_cast<double>(bound.frame) : bound.seconds;
}
} // namespace

void StripJob::streamTo(const QString& output, StripFormat format, bool replaceExisting, std::function<void()> committed)
{
    streamOutput = StreamOutput{output, format, replaceExisting, std::move(committed)};
}

bool StripJob::streams() const
{
    return !bandSink && !snapshotSettings && streamOutput && StripStream::canStream(streamOutput->format) &&
           slice.direction == Direction::Rows && !slice.atFront();
}

StripJob::Attempted StripJob::attempt(Attempt& run)
{
    if (!openSource(run) || !planFrames(run) || !checkLength(run) || !splitIntoParts(run))
        return run.ending;
    Part& main = run.main;
    if (run.indexed && main.first > 0 && main.first < main.file.indexedFrameCount() &&
        !seekToFrame(main.file, main.first, run.result.error))
        return Attempted::Finished;
    shareMemory(run);
    // Rows that no band can change any more go to the file as the strip is made.
    if (streams())
        run.stream = std::make_unique<StripStream>(streamOutput->path, streamOutput->format, streamOutput->replaceExisting,
                                                   main.file.info().frameCount / run.step * run.thickness);
    const long long lastTaken = run.parts.empty() ? main.last : run.parts.back()->last;
    run.takenCount = run.indexed && lastTaken >= main.first ? (lastTaken - main.first) / run.step + 1 : 0;
    run.start = range.from ? measure(*range.from) : 0.0;
    run.end = range.to ? measure(*range.to)
                       : run.frameBound ? static_cast<double>(main.file.info().frameCount - 1)
                                        : main.file.info().durationSeconds;

    decodeCaught(run, main, true);
    if (!main.error.isEmpty() || main.readAgain)
        run.partsStop = true; // what the other parts make is not wanted
    for (std::thread& thread : run.threads)
        thread.join();
    if (!run.cancel && main.error.isEmpty() && !run.parts.empty() && !run.partsStarted)
        return Attempted::ReadAgain; // the first part gave no frame to settle the band: read the file whole
    if (collectParts(run) == Attempted::ReadAgain)
        return Attempted::ReadAgain;
    if (run.result.error.isEmpty())
        finishStrip(run);
    return Attempted::Finished;
}

bool StripJob::openSource(Attempt& run)
{
    // Decoder threads below this thread's priority keep it fed: it cuts the bands and hands
    // packets to the decoder, and every moment it waits for a core stalls the whole pipeline.
    run.decoding.lowPriority = true;
    run.decoding.cores = decoderCores;
    if (run.main.file.open(localPath(path), run.decoding))
        return true;
    run.result.error = cannotOpenMessage(path, QString::fromStdString(run.main.file.errorText()));
    run.result.unreadable = true;
    return false;
}

bool StripJob::planFrames(Attempt& run)
{
    Part& main = run.main;
    VideoFile& file = main.file;
    const VideoFileInfo& info = file.info();
    run.step = std::max<long long>(range.step, 1);
    run.frameBound = (range.from && range.from->isFrame) || (range.to && range.to->isFrame);
    // A long run is cut at keyframes into parts decoded side by side, one per core, each on one
    // thread: the cores then never wait on one another, as a decoder's frame threads do.
    const int cores = decoderCores > 0 ? decoderCores : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    run.splittable = !bandSink && !speedCorrection && !snapshotSettings && cores > 1 &&
                     static_cast<double>(info.frameCount) * info.width * info.height >= smallestSplitRun;
    // A format that may not hold the strip: the frames are counted first, so that it is said
    // before the work, not after.
    const int extent = slice.direction == Direction::Rows ? info.height : info.width;
    SliceSettings settled = slice;
    if (centred)
        settled.position = slice.centredIn(extent);
    run.thickness = settled.thicknessWithin(extent);
    run.longestSide = outputFormat && !bandSink ? stripFormatMaxSide(*outputFormat) : 0;
    const bool mayNotFit = run.longestSide > 0 && info.frameCount / run.step * run.thickness > run.longestSide / 2;
    // Seeking, frames skipped without decoding and parts need every frame's number before
    // decoding starts, so that each band still tells its frame's.
    const bool movesOverTheRun = positionPath && positionPath->spansTheRun();
    const bool needsNumbers = range.from || run.step > 1 || maxLength > 0 || part;
    run.indexed = run.skipAhead && (needsNumbers || run.splittable || mayNotFit || movesOverTheRun) && file.indexFrames();
    if (run.skipAhead && needsNumbers && !run.indexed) {
        run.ending = Attempted::ReadAgain;
        return false;
    }
    if (run.indexed) {
        const long long count = file.indexedFrameCount();
        if (range.from)
            main.first = range.from->isFrame ? range.from->frame : file.firstIndexedFrameFrom(range.from->seconds);
        main.last = !range.to ? count - 1 : range.to->isFrame ? std::min(range.to->frame, count - 1)
                                                              : file.lastIndexedFrameBefore(range.to->seconds);
        // --max-length: the smallest step that keeps the strip within it.
        if (maxLength > 0 && main.last >= main.first)
            run.step = std::max(1LL, (main.last - main.first + maxLength) / maxLength);
    }
    run.result.step = run.step;
    // A moving slit moves over the whole run, whichever part of it is made.
    if (movesOverTheRun) {
        const long long first = run.indexed ? main.first : range.from && range.from->isFrame ? range.from->frame : 0;
        const long long last = run.indexed ? main.last : range.to && range.to->isFrame ? range.to->frame : info.frameCount - 1;
        positionPath->setRun(first, std::max(first, last - (last - first) % run.step));
    }
    if (part && !narrowToPart(run))
        return false;
    if (run.indexed)
        file.takeOnly(main.first, std::max(main.first, main.last), run.step);
    return true;
}

bool StripJob::narrowToPart(Attempt& run)
{
    Part& main = run.main;
    const QString which = QStringLiteral("part %1 of %2 of %3").arg(part->index).arg(part->count).arg(QDir::toNativeSeparators(path));
    if (!run.indexed) {
        run.result.error = QStringLiteral("Cannot make %1: its frames cannot be numbered before decoding, so it cannot "
                                          "be cut into parts.").arg(which);
        return false;
    }
    const long long taken = main.last >= main.first ? (main.last - main.first) / run.step + 1 : 0;
    const std::vector<long long>& keyframes = main.file.indexedKeyframes();
    const long long begin = partCut(keyframes, main.first, taken, run.step, part->count, part->index);
    const long long end = partCut(keyframes, main.first, taken, run.step, part->count, part->index + 1);
    const long long wholeFirst = std::max(0LL, main.first);
    main.first = wholeFirst + begin * run.step;
    main.last = wholeFirst + (end - 1) * run.step;
    part->firstFrame = main.first;
    part->lastFrame = main.last;
    part->step = run.step;
    if (end <= begin) {
        // A part that gets no frame is an empty piece, which the join passes over: an array of any
        // size over any file then works.
        part->layout.clear();
        StripBuffer placeholder;
        placeholder.extend(slice.axis(), 1, 1, false).setTo(cv::Scalar::all(0));
        run.result.strip = placeholder.snapshot();
        run.result.size = cv::Size(1, 1);
        run.result.part = part;
        run.result.part->pixelsCrc = crcOfPicture(run.result.strip);
        run.ending = Attempted::Finished;
        return false;
    }
    return true;
}

long long StripJob::partCut(const std::vector<long long>& keyframes, long long first, long long taken, long long step,
                           int count, int k)
{
    // The even cut of the frames taken, moved to the first frame taken at a keyframe near it when
    // there is one: no part then decodes frames that another part takes (the file's frames from
    // its keyframe before the part's first). "Near" is within an eighth of a part, so the cuts
    // never cross, and each is found on its own: a task of a job array of any size computes its
    // own two, the same as every other task.
    if (k <= 0)
        return 0;
    if (k >= count)
        return taken;
    const long long even = static_cast<long long>(static_cast<__int128>(taken) * k / count);
    const long long nearEnough = taken / (4LL * count);
    const long long evenFrame = first + even * step;
    auto key = std::lower_bound(keyframes.begin(), keyframes.end(), evenFrame);
    if (key != keyframes.begin() && (key == keyframes.end() || *key - evenFrame > evenFrame - *std::prev(key)))
        --key;
    if (key != keyframes.end() && *key >= first) {
        const long long atKey = (*key - first + step - 1) / step; // the first frame taken from the keyframe on
        if (std::abs(atKey - even) <= nearEnough && atKey > 0 && atKey < taken)
            return atKey;
    }
    return even;
}

std::vector<long long> StripJob::partCuts(const std::vector<long long>& keyframes, long long first, long long taken,
                                          long long step, int count)
{
    std::vector<long long> cuts;
    for (int k = 0; k <= count; ++k)
        cuts.push_back(partCut(keyframes, first, taken, step, count, k));
    return cuts;
}

void StripJob::makePart(int index, int count, PartRecord record)
{
    record.index = index;
    record.count = count;
    record.axis = slice.axis();
    record.atFront = slice.atFront();
    part = std::move(record);
}

bool StripJob::checkLength(Attempt& run)
{
    const Part& main = run.main;
    if (!run.indexed || run.longestSide <= 0 || main.last < main.first)
        return true;
    const long long bands = (main.last - main.first) / run.step + 1;
    // In pieces, each piece is what the format must hold.
    const long long length = (pieceBands > 0 ? std::min(bands, pieceBands) : bands) * run.thickness;
    if (length <= run.longestSide)
        return true;
    const QLocale english(QLocale::English);
    const QString fitting = QString::number(std::max(1LL, run.longestSide / std::max(1LL, run.thickness)));
    run.result.error = QStringLiteral("%1 cannot hold the strip of %2: %3 %4, at most %5; %6 can, or with %1 "
                                      "--split %7 (pieces) or --max-length %7 (fewer frames).")
                           .arg(QString::fromLatin1(stripFormatName(*outputFormat)), QDir::toNativeSeparators(path),
                                english.toString(length),
                                slice.direction == Direction::Rows ? QStringLiteral("rows") : QStringLiteral("columns"),
                                english.toString(run.longestSide), formatsThatHold(length), fitting);
    return false;
}

bool StripJob::splitIntoParts(Attempt& run)
{
    Part& main = run.main;
    if (!run.indexed || !run.splittable)
        return true;
    const int cores = decoderCores > 0 ? decoderCores : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Parts of about equal length, or none: a short part leaves a core idle while a long one
    // decodes on one thread.
    const std::vector<long long>& keyframes = main.file.indexedKeyframes();
    const long long length = main.last - main.first + 1;
    std::vector<long long> starts;
    for (int k = 1; k < cores; ++k) {
        const long long middle = main.first + length * k / cores;
        auto key = std::lower_bound(keyframes.begin(), keyframes.end(), middle);
        if (key != keyframes.begin() && (key == keyframes.end() || *key - middle > middle - *std::prev(key)))
            --key;
        if (key == keyframes.end() || std::abs(*key - middle) > length / (4 * cores) ||
            *key <= (starts.empty() ? main.first : starts.back()) || *key > main.last)
            return true; // no even split: one part
        starts.push_back(*key);
    }
    for (const long long partStart : starts) {
        auto part = std::make_unique<Part>();
        part->first = partStart;
        part->last = main.last;
        (run.parts.empty() ? main.last : run.parts.back()->last) = partStart - 1;
        run.parts.push_back(std::move(part));
    }
    DecodingOptions oneThread = run.decoding;
    oneThread.cores = 1;
    const VideoFileInfo& info = main.file.info();
    if (!run.parts.empty() && VideoFile::chosenThreads(info.width, info.height, cores).first != 1 &&
        !main.file.reopen(oneThread)) {
        run.result.error = cannotOpenMessage(path, QString::fromStdString(main.file.errorText()));
        run.result.unreadable = true;
        return false;
    }
    return true;
}

void StripJob::shareMemory(Attempt& run)
{
    // The parts and the slits share the memory; the strips they make at the end have all of it.
    const long long budget = memoryBudget > 0 ? memoryBudget : StripBuffer::defaultMemoryBudget();
    const long long share = budget / static_cast<long long>(otherSlits.size() + 1) /
                            static_cast<long long>(run.parts.size() + 1);
    // A strip written while it is made keeps only a few MiB of rows in memory; the later parts,
    // which reach the file only at the end, keep theirs in the scratch file beyond a little.
    const long long streamedPartBudget = 64LL << 20;
    std::vector<Part*> allParts{&run.main};
    for (const auto& part : run.parts)
        allParts.push_back(part.get());
    for (Part* part : allParts) {
        part->otherSlits.resize(otherSlits.size());
        part->composer.strip().setMemoryBudget(streams() && part != &run.main ? std::min(share, streamedPartBudget) : share);
        for (StripComposer& other : part->otherSlits)
            other.strip().setMemoryBudget(share);
    }
}

void StripJob::decodeCaught(Attempt& run, Part& part, bool isMain)
{
    // No exception leaves a part: out of memory while decoding is this file's failure, and the
    // parts already started are still joined.
    try {
        decodePart(run, part, isMain);
    } catch (const std::exception& error) {
        part.error = cannotGrow(error, part.composer.strip());
    }
    // A band still with the sink uses a frame of this part's: it is waited for before they go.
    if (part.pending) {
        try {
            finishHandedBand(run, part);
        } catch (const std::exception& error) {
            part.error = cannotGrow(error, part.composer.strip());
        }
    }
}

StripJob::Placed StripJob::placeOf(const Attempt& run, const Part& part, long long index, double time) const
{
    if (run.indexed) {
        if (index < part.first)
            return Placed::Before;
        if (index > part.last)
            return Placed::Past;
        return part.file.isTaken(index) ? Placed::In : Placed::Before;
    }
    const auto at = [&](const FrameRange::Bound& bound) { return bound.isFrame ? static_cast<double>(index) : time; };
    if (range.from && at(*range.from) < measure(*range.from))
        return Placed::Before;
    if (range.to && (range.to->isFrame ? index > range.to->frame : time >= range.to->seconds))
        return Placed::Past; // nothing later is wanted: decode no further
    return Placed::In;
}

void StripJob::decodePart(Attempt& run, Part& part, bool isMain)
{
    VideoFile& source = part.file;
    const VideoFileInfo& info = run.main.file.info();
    long long inRange = 0;
    long long previous = -1;
    for (long long counted = 0; !run.stopped() && !(!isMain && run.partsStop) && source.nextFrame(); ++counted) {
        const long long index = run.indexed ? source.frameNumber() : counted;
        // Frames are numbered in the order the file gives them: a frame the packets did not
        // announce, or timestamps that go back, are numbered by counting from the start.
        if (run.indexed && (index < 0 || index <= previous)) {
            part.readAgain = true;
            return;
        }
        previous = index;
        const double time = source.frameTime() >= 0 ? source.frameTime() : info.frameRate > 0 ? index / info.frameRate : -1;
        const Placed placed = placeOf(run, part, index, time);
        if (placed == Placed::Past)
            break;
        if (placed == Placed::Before)
            continue;
        if (isMain && inRange == 0 && !startLaterParts(run, part, source.size()))
            return;
        const bool skipped = !run.indexed && inRange % run.step != 0;
        ++inRange;
        if (skipped)
            continue;
        BandOrigin origin;
        origin.frame = index;
        origin.seconds = time;
        origin.estimated = source.frameTime() < 0 && time >= 0;
        if (speedCorrection) {
            if (!correctAndJoin(&run, part, &source, origin))
                return;
            continue;
        }
        if (bandSink) {
            if (!handOver(run, part, source, origin))
                return;
            continue;
        }
        bool joined = false;
        if (!joinBands(part, source, origin, joined))
            return;
        if (!joined)
            continue;
        if (isMain && run.stream && !streamFinishedLines(run, part))
            return;
        report(run, index, time);
    }
    if (speedCorrection && !run.stopped())
        correctAndJoin(&run, part, nullptr, {});
}

bool StripJob::correctAndJoin(Attempt* run, Part& part, BandSource* frame, const BandOrigin& origin)
{
    if (!part.speed)
        part.speed = std::make_unique<SpeedCorrector>(*speedCorrection);
    std::vector<CorrectedBand> ready;
    if (frame)
        part.speed->take(*frame, sliceAt(origin), origin, ready);
    else
        part.speed->finish(ready);
    if (!part.speed->failure().isEmpty()) {
        part.error = QStringLiteral("Cannot convert %1: %2.").arg(QDir::toNativeSeparators(path), part.speed->failure());
        return false;
    }
    for (CorrectedBand& band : ready) {
        if (bandSink && run) {
            // The band before this one is dealt with before its picture goes.
            if (!finishHandedBand(*run, part))
                return false;
            part.handedPicture = std::make_unique<PictureBandSource>(band.picture, band.rgb);
            part.pending = band.origin;
            bandSink->startBand(*part.handedPicture, band.slice, band.origin);
            continue;
        }
        if (bandSink) {
            PictureBandSource picture(band.picture, band.rgb);
            bandSink->startBand(picture, band.slice, band.origin);
            bool joined = false;
            if (!bandSink->finishBand(joined))
                return false;
            ++(joined ? part.framesUsed : part.framesWithoutBand);
            continue;
        }
        try {
            PictureBandSource picture(band.picture, band.rgb);
            if (!part.composer.addBand(picture, band.slice, band.origin))
                continue;
        } catch (const std::exception& error) {
            part.error = cannotGrow(error, part.composer.strip());
            return false;
        }
        ++part.framesUsed;
        if (liveSnapshots)
            liveSnapshots->offer(part.composer);
        if (run) {
            if (run->stream && !streamFinishedLines(*run, part))
                return false;
            report(*run, band.origin.frame, band.origin.seconds);
        }
    }
    return true;
}

void StripJob::takeSpeeds(const Part& part, StripJobResult& result) const
{
    if (!part.speed)
        return;
    result.speeds = part.speed->log();
    const QString against = part.speed->note();
    if (!against.isEmpty())
        result.note = result.note.isEmpty() ? QDir::toNativeSeparators(path) + QStringLiteral(": ") + against
                                            : result.note + QLatin1Char(' ') + against;
}

bool StripJob::startLaterParts(Attempt& run, Part& main, cv::Size frame)
{
    if (!prepare(frame, main.error, run.result.note))
        return false;
    // The band is settled: the other parts may start.
    run.partsStarted = true;
    const auto crossOf = [&](const SliceSettings& settled) {
        if (settled.isAngled() && settled.kind == BandKind::Slice)
            return slitLineIn(frame, settled).samples();
        return settled.direction == Direction::Rows ? frame.width : frame.height;
    };
    DecodingOptions oneThread = run.decoding;
    oneThread.cores = 1;
    for (auto& other : run.parts) {
        other->composer.fitBandsTo(crossOf(slice));
        for (size_t k = 0; k < otherSlits.size(); ++k)
            other->otherSlits[k].fitBandsTo(crossOf(otherSlits[k].slice));
        Part* later = other.get();
        try {
            run.threads.emplace_back([this, &run, later, oneThread] {
                if (!later->file.open(localPath(path), oneThread)) {
                    later->error = cannotOpenMessage(path, QString::fromStdString(later->file.errorText()));
                    return;
                }
                later->file.useIndexOf(run.main.file);
                later->file.takeOnly(run.main.first, later->last, run.step);
                if (seekToFrame(later->file, later->first, later->error))
                    decodeCaught(run, *later, false);
            });
        } catch (const std::system_error&) {
            main.readAgain = true; // no thread to be had: one decoder does it all
            run.partsStop = true;
            return false;
        }
    }
    return true;
}

bool StripJob::streamFinishedLines(Attempt& run, Part& part)
{
    StripBuffer& strip = part.composer.strip();
    const int finished = strip.finishedFrontLines();
    if (finished <= 0)
        return true;
    try {
        if (!streamLines(strip, finished, *run.stream, this->part ? &run.pixelsCrc : nullptr)) {
            part.error = QStringLiteral("Cannot write %1: %2")
                             .arg(QDir::toNativeSeparators(streamOutput->path), run.stream->errorString());
            return false;
        }
    } catch (const std::exception& error) {
        part.error = cannotGrow(error, strip);
        return false;
    }
    strip.dropFrontLines(finished);
    return true;
}

bool StripJob::handOver(Attempt& run, Part& part, VideoFile& source, const BandOrigin& origin)
{
    // The frame before this one has been cut by now, so its buffers take the next decoding.
    if (!finishHandedBand(run, part))
        return false;
    VideoFrame& frame = part.handed[part.inHand];
    source.exchangeFrame(frame);
    part.inHand = 1 - part.inHand;
    part.pending = origin;
    bandSink->startBand(frame, sliceAt(origin), origin);
    return true;
}

bool StripJob::finishHandedBand(Attempt& run, Part& part)
{
    if (!part.pending)
        return true;
    const BandOrigin origin = *part.pending;
    part.pending.reset();
    bool joined = false;
    if (!bandSink->finishBand(joined)) {
        run.sinkEnded = true;
        return false;
    }
    ++(joined ? part.framesUsed : part.framesWithoutBand);
    if (joined)
        report(run, origin.frame, origin.seconds);
    return true;
}

void StripJob::report(Attempt& run, long long number, double time)
{
    const long long used = ++run.framesUsed;
    if (!run.progress)
        return;
    StripJobProgress now;
    now.framesUsed = used;
    if (run.takenCount > 0) {
        now.fraction = std::min(1.0, static_cast<double>(used) / run.takenCount);
    } else {
        const double at = run.frameBound ? static_cast<double>(number) : time;
        now.fraction = run.end > run.start && at >= 0 ? std::clamp((at - run.start) / (run.end - run.start), 0.0, 1.0) : -1;
    }
    run.progress(now);
}

StripJob::Attempted StripJob::collectParts(Attempt& run)
{
    Part& main = run.main;
    StripJobResult& result = run.result;
    result.damagedFrames = main.file.damagedFrames();
    result.framesUsed = main.framesUsed;
    result.framesWithoutBand = main.framesWithoutBand;
    bool readAgain = main.readAgain;
    QString error = main.error;
    for (const auto& part : run.parts) {
        result.damagedFrames += part->file.damagedFrames();
        result.framesUsed += part->framesUsed;
        result.framesWithoutBand += part->framesWithoutBand;
        readAgain = readAgain || part->readAgain;
        if (error.isEmpty())
            error = part->error;
    }
    if (readAgain && !run.stopped())
        return Attempted::ReadAgain;
    if (!error.isEmpty()) {
        result.error = error;
        return Attempted::Finished;
    }
    const long long budget = memoryBudget > 0 ? memoryBudget : StripBuffer::defaultMemoryBudget();
    const long long strips = static_cast<long long>(otherSlits.size() + 1);
    try {
        main.composer.strip().setMemoryBudget(budget / strips);
        for (const auto& part : run.parts)
            main.composer.join(part->composer, slice.atFront());
        for (size_t k = 0; k < otherSlits.size(); ++k) {
            main.otherSlits[k].strip().setMemoryBudget(budget / strips);
            for (const auto& part : run.parts)
                main.otherSlits[k].join(part->otherSlits[k], slice.atFront());
        }
    } catch (const std::exception& failure) {
        result.error = cannotGrow(failure, main.composer.strip());
    }
    return Attempted::Finished;
}

void StripJob::finishStrip(Attempt& run)
{
    Part& main = run.main;
    StripJobResult& result = run.result;
    long long framesRead = main.file.framesRead();
    for (const auto& part : run.parts)
        framesRead += part->file.framesRead();
    takeSpeeds(main, result);
    setZeroOf(main);
    if (run.stopped()) {
        result.error = QStringLiteral("interrupted");
    } else if (framesRead == 0 && !range.from) {
        result.error = cannotOpenMessage(path, QStringLiteral("no frame could be decoded"));
        result.unreadable = true;
    } else if (speedCorrection && (result.framesUsed == 0 || !sidewaysMotion(main).isEmpty())) {
        result.error = nothingMoved(main);
    } else if (result.framesUsed == 0) {
        result.error = result.framesWithoutBand > 0
                           ? QStringLiteral("Cannot convert %1: no frame reaches the band.").arg(QDir::toNativeSeparators(path))
                           : QStringLiteral("Cannot convert %1: no frame lies in the chosen range.")
                                 .arg(QDir::toNativeSeparators(path));
    } else if (part) {
        part->takeLayout(main.composer.times());
        result.part = part;
    }
    if (result.error.isEmpty() && part && !run.stream) {
        try {
            result.part->pixelsCrc = crcOfPicture(main.composer.strip().snapshot());
        } catch (const std::exception& error) {
            result.error = cannotGrow(error, main.composer.strip());
            return;
        }
    }
    if (result.error.isEmpty() && run.stream) {
        const StripBuffer& strip = main.composer.strip();
        const std::string timesCsv = main.composer.times().csv();
        try {
            const bool streamed = streamLines(strip, strip.lines(), *run.stream, part ? &run.pixelsCrc : nullptr);
            if (part)
                result.part->pixelsCrc = run.pixelsCrc;
            if (!streamed || !run.stream->finish(part ? result.part->withBandTimes(timesCsv) : timesCsv, streamOutput->committed)) {
                result.error = QStringLiteral("Cannot write %1: %2")
                                   .arg(QDir::toNativeSeparators(streamOutput->path), run.stream->errorString());
                return;
            }
        } catch (const std::exception& error) {
            result.error = cannotGrow(error, strip);
            return;
        }
        result.times = main.composer.times();
        result.written = true;
        result.size = cv::Size(strip.cols(), static_cast<int>(run.stream->rowsWritten()));
    }
    if (result.error.isEmpty() && !bandSink)
        takeStrips(main, result); // all, or with the first written, the others'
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

SliceSettings StripJob::sliceAt(const BandOrigin& origin) const
{
    SliceSettings bandSlice = slice;
    if (positionPath)
        bandSlice.position = positionPath->positionAt(origin);
    return bandSlice;
}

bool StripJob::joinBands(Part& part, BandSource& frame, const BandOrigin& origin, bool& joined) const
{
    try {
        joined = part.composer.addBand(frame, sliceAt(origin), origin);
        for (size_t k = 0; k < otherSlits.size(); ++k)
            part.otherSlits[k].addBand(frame, otherSlits[k].slice, origin);
    } catch (const std::exception& error) {
        part.error = cannotGrow(error, part.composer.strip());
        return false;
    }
    ++(joined ? part.framesUsed : part.framesWithoutBand);
    if (joined && liveSnapshots)
        liveSnapshots->offer(part.composer);
    return true;
}

void StripJob::takeStrips(Part& main, StripJobResult& result) const
{
    if (liveSnapshots)
        result.lastSnapshotError = liveSnapshots->finishAndWait(main.composer); // the last one is the strip as it ends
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

void StripJob::shareBudget(Part& main) const
{
    main.otherSlits.resize(otherSlits.size());
    const long long budget = memoryBudget > 0 ? memoryBudget : StripBuffer::defaultMemoryBudget();
    const long long strips = static_cast<long long>(otherSlits.size() + 1);
    main.composer.strip().setMemoryBudget(budget / strips);
    for (StripComposer& other : main.otherSlits)
        other.strip().setMemoryBudget(budget / strips);
}

void StripJob::finishFrameByFrame(Part& main, bool cancelled, const QString& nothingRead, const QString& frameWord,
                                  StripJobResult& result) const
{
    result.framesUsed = main.framesUsed;
    result.framesWithoutBand = main.framesWithoutBand;
    if (cancelled)
        result.error = QStringLiteral("interrupted");
    else if (!nothingRead.isEmpty())
        result.error = QStringLiteral("Cannot convert %1: %2.").arg(QDir::toNativeSeparators(path), nothingRead);
    else if (speedCorrection && (main.framesUsed == 0 || !sidewaysMotion(main).isEmpty()))
        result.error = nothingMoved(main);
    else if (main.framesUsed == 0)
        result.error = QStringLiteral("Cannot convert %1: no %2 reaches the band.").arg(QDir::toNativeSeparators(path), frameWord);
    else if (!bandSink) {
        setZeroOf(main);
        takeStrips(main, result);
    }
}

void StripJob::setZeroOf(Part& main) const
{
    main.composer.times().setZero(timeZero, zeroOrigin);
    for (StripComposer& other : main.otherSlits)
        other.times().setZero(timeZero, zeroOrigin);
}

bool StripJob::takeFrame(Part& main, BandSource& frame, const BandOrigin& origin, bool& joined, QString& error)
{
    if (speedCorrection) {
        const long long before = main.framesUsed;
        if (!correctAndJoin(nullptr, main, &frame, origin)) {
            error = main.error.isEmpty() ? QStringLiteral("interrupted") : main.error;
            return false;
        }
        joined = main.framesUsed > before;
        return true;
    }
    if (bandSink) {
        bandSink->startBand(frame, sliceAt(origin), origin);
        if (!bandSink->finishBand(joined)) {
            error = QStringLiteral("interrupted");
            return false;
        }
        ++(joined ? main.framesUsed : main.framesWithoutBand);
        return true;
    }
    if (!joinBands(main, frame, origin, joined)) {
        error = main.error;
        return false;
    }
    return true;
}

void StripJob::runFrameByFrame(FrameSource& source, const std::atomic<bool>& cancel,
                               const std::function<void(const StripJobProgress&)>& progress, StripJobResult& result)
{
    Part main;
    shareBudget(main);
    const long long count = source.length();
    long long step = std::max<long long>(range.step, 1);
    if (maxLength > 0 && count > 0)
        step = std::max(1LL, (count + maxLength - 1) / maxLength);
    result.step = step;
    if (positionPath && !planMovingSlit(count, step, result.error))
        return;
    bool prepared = false;
    long long firstTaken = -1;
    long long number = -1;
    double seconds = -1;
    while (!cancel && source.next(number, seconds)) {
        const Placed placed = placeOf(number, seconds, source.hasClockTimes());
        if (placed == Placed::Past)
            break;
        if (placed == Placed::Before)
            continue;
        // The step counts from the first frame taken.
        if (firstTaken < 0)
            firstTaken = number;
        if ((number - firstTaken) % step != 0)
            continue;
        BandOrigin origin;
        origin.frame = number;
        origin.seconds = seconds;
        BandSource* picture = source.picture(origin);
        if (!picture) {
            result.error = source.failure();
            if (!result.error.isEmpty())
                return;
            continue;
        }
        if (!prepared && !prepare(picture->size(), result.error, result.note))
            return;
        prepared = true;
        bool joined = false;
        if (!takeFrame(main, *picture, origin, joined, result.error))
            return;
        if (joined && progress) {
            StripJobProgress now;
            now.framesUsed = main.framesUsed;
            now.fraction = count > 0 ? static_cast<double>(number + 1) / count : -1;
            progress(now);
        }
    }
    result.damagedFrames += source.skipped();
    result.unreadableImages = source.skippedNames();
    if (speedCorrection && !cancel && !correctAndJoin(nullptr, main, nullptr, {})) {
        result.error = main.error.isEmpty() ? QStringLiteral("interrupted") : main.error;
        return;
    }
    takeSpeeds(main, result);
    finishFrameByFrame(main, cancel.load(), prepared ? QString() : source.nothingRead(), source.frameWord(), result);
}

StripJob::Placed StripJob::placeOf(long long number, double seconds, bool clockTimes) const
{
    // A range in seconds is of a file's time: a photograph's clock time is not.
    const auto applies = [&](const FrameRange::Bound& bound) { return bound.isFrame || !clockTimes; };
    if (range.from && applies(*range.from) && (range.from->isFrame ? number < range.from->frame : seconds < range.from->seconds))
        return Placed::Before;
    if (range.to && applies(*range.to) && (range.to->isFrame ? number > range.to->frame : seconds >= range.to->seconds))
        return Placed::Past;
    return Placed::In;
}

bool StripJob::planMovingSlit(long long count, long long step, QString& error)
{
    const long long first = range.from && range.from->isFrame ? range.from->frame : 0;
    const long long last = range.to && range.to->isFrame ? std::min(range.to->frame, count - 1) : count - 1;
    if (count <= 0 && positionPath->spansTheRun()) {
        error = QStringLiteral("A slit that moves from A to B needs the number of frames: give frames that have a length.");
        return false;
    }
    positionPath->setRun(first, first + (last - first) / step * step);
    return true;
}

QString StripJob::cannotGrow(const std::exception& error, const StripBuffer& strip) const
{
    const JoinFailure failure = JoinFailure::of(error);
    if (failure.outOfMemory)
        return notEnoughMemory(strip);
    return QStringLiteral("Cannot convert %1: %2%3")
        .arg(QDir::toNativeSeparators(path), failure.reason, failure.cacheFolder ? QStringLiteral(".") : QString());
}

QString StripJob::sidewaysMotion(const Part& main) const
{
    return main.speed ? main.speed->sidewaysMotion(slice.direction) : QString();
}

QString StripJob::nothingMoved(const Part& main) const
{
    if (const QString sideways = sidewaysMotion(main); !sideways.isEmpty())
        return QStringLiteral("Cannot convert %1: nothing moved across the slit: the picture moved %2, along it, so "
                              "speed correction gives no band; --direction %3 takes a slit across that motion.")
            .arg(QDir::toNativeSeparators(path), sideways,
                 slice.direction == Direction::Rows ? QStringLiteral("columns") : QStringLiteral("rows"));
    return QStringLiteral("Cannot convert %1: nothing moved across the slit, so speed correction gives no band.")
        .arg(QDir::toNativeSeparators(path));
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
        if (line.samples() <= 0 && slice.width > 1 && slitLineIn(frame, widthOf(slice, 1)).samples() > 0) {
            // The middle line crosses the frame, but its neighbours at the sides do not cross it
            // along a common stretch: tell the widest band that still has one.
            int works = 1;
            for (int fails = slice.width; fails - works > 1;) {
                const int middle = works + (fails - works) / 2;
                (slitLineIn(frame, widthOf(slice, middle)).samples() > 0 ? works : fails) = middle;
            }
            error = QStringLiteral("Cannot convert %1: the %2 parallel lines of the slit at %3 degrees share no stretch "
                                   "inside the %4x%5 frame; the widest width that does is %6.")
                        .arg(QDir::toNativeSeparators(path))
                        .arg(slice.width)
                        .arg(slice.angle)
                        .arg(frame.width)
                        .arg(frame.height)
                        .arg(works);
            return false;
        }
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
