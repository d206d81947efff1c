#include "run/stripjob.h"

#include "band/bandcut.h"
#include "band/picturebandsource.h"
#include "output/stripstream.h"
#include "run/keptstrips.h"
#include "run/partplan.h"
#include "run/scanmessages.h"
#include "source/scriptframes.h"
#include "source/stillimages.h"
#include "source/videoframes.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

StripJob::StripJob(const QString& path, const SliceSettings& slice, bool centred, const FrameRange& range)
    : path(path), slice(slice), centred(centred), range(range)
{
}

namespace {
// Runs of fewer pixels than this are not worth a second decoder.
constexpr double smallestSplitRun = 2e8;

double measure(const FrameRange::Bound& bound)
{
    return bound.isFrame ? static_cast<double>(bound.frame) : bound.seconds;
}

int coresFor(int decoderCores)
{
    return decoderCores > 0 ? decoderCores : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}
} // namespace

// One stretch of the frames taken, read by its own source and joined into its own strips (or,
// for the first, handed to the run's sink).
struct StripJob::Part {
    Part(const QString& path, const std::vector<PlacedSlit>& others) : kept(path, others) {}

    std::unique_ptr<FrameSource> source;
    KeptStrips kept;
    BandSink* sink = &kept;
    long long first = 0; // frame numbers, with an index
    long long last = -1;
    long long framesUsed = 0;
    long long framesWithoutBand = 0;
    QString error;
    // A frame the index does not hold, or no thread for a part: read again from the start, whole.
    bool readAgain = false;
    std::optional<BandOrigin> pending; // the band with the sink, not yet finished
    std::unique_ptr<SpeedCorrector> speed;
    std::unique_ptr<PictureBandSource> handedPicture; // a corrected band with the sink
};

// One reading of the source: what it plans, and what its parts share while they decode.
struct StripJob::Attempt {
    Attempt(const QString& path, const std::vector<PlacedSlit>& others, const std::atomic<bool>& cancel,
            const std::function<void(const StripJobProgress&)>& progress, bool skipAhead, StripJobResult& result)
        : cancel(cancel), progress(progress), skipAhead(skipAhead), result(result), main(path, others)
    {
    }

    const std::atomic<bool>& cancel;
    const std::function<void(const StripJobProgress&)>& progress;
    bool skipAhead; // frames may be skipped and sought by the stream's timestamps
    StripJobResult& result;
    Attempted ending = Attempted::Finished; // how an attempt that ends early ends

    Part main;
    std::vector<std::unique_ptr<Part>> parts; // those after the main one, decoded side by side
    bool indexed = false; // every frame's number is known before decoding starts
    bool splittable = false;
    bool settled = false; // the band is settled on the first frame taken
    long long firstTaken = 0; // with an index: the run's first frame, from which the step counts
    long long step = 1;
    long long thickness = 1;   // of a band, along the strip
    std::uint32_t pixelsCrc = 0; // of the rows streamed so far, for a piece's record
    long long longestSide = 0; // the output format's; 0: no limit known
    std::unique_ptr<StripStream> stream;

    // Progress: in frames taken with an index, in frames when a bound is a frame number or the
    // frames have no duration, else in seconds.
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
    // A file whose frames cannot be numbered from its packets, or whose decoder gives frames the
    // packets did not announce, is read again from the start, counting: slower, never different.
    for (const bool skipAhead : {true, false}) {
        if (!skipAhead) {
            if (bandSink)
                bandSink->restart();
            result = StripJobResult();
        }
        Attempt run{path, otherSlits, cancel, progress, skipAhead, result};
        run.main.source = openSource(result);
        if (!run.main.source || attempt(run) == Attempted::Finished || cancel || run.sinkEnded)
            break;
    }
    return result;
}

std::unique_ptr<FrameSource> StripJob::openSource(StripJobResult& result)
{
    if (frameFeed)
        return std::make_unique<ScriptFrames>(*frameFeed);
    // A folder is a sequence of its images, in natural name order.
    if (stills.empty() && QFileInfo(path).isDir()) {
        stills = ImageSequence::ordered(ImageSequence::imagesIn(path), false);
        if (stills.empty()) {
            result.error = cannotOpenMessage(path, QStringLiteral("it is a folder with no images (%1)")
                                                       .arg(ImageSequence::kindNames(QStringLiteral(" or "))));
            result.unreadable = true;
            return nullptr;
        }
    }
    if (!stills.empty())
        return std::make_unique<StillImages>(stills);
    // Decoder threads below this thread's priority keep it fed: it cuts the bands and hands
    // packets to the decoder, and every moment it waits for a core stalls the whole pipeline.
    DecodingOptions decoding;
    decoding.lowPriority = true;
    decoding.cores = decoderCores;
    auto video = std::make_unique<VideoFrames>(path, decoding);
    if (video->open())
        return video;
    result.error = cannotOpenMessage(path, video->errorText());
    result.unreadable = true;
    return nullptr;
}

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
    if (!planFrames(run) || !checkLength(run) || !splitIntoParts(run))
        return run.ending;
    Part& main = run.main;
    FrameSource& source = *main.source;
    if (run.indexed && main.first > 0 && main.first < source.length() &&
        !source.seekToFrame(main.first, run.result.error))
        return Attempted::Finished;
    shareMemory(run);
    // Rows that no band can change any more go to the file as the strip is made.
    if (streams() && !source.frameSize().empty()) {
        run.stream = std::make_unique<StripStream>(streamOutput->path, streamOutput->format, streamOutput->replaceExisting,
                                                   source.length() / run.step * run.thickness);
        main.kept.streamTo(run.stream.get(), part ? &run.pixelsCrc : nullptr, streamOutput->path);
    }
    main.kept.offerTo(liveSnapshots.get());
    if (bandSink)
        main.sink = bandSink;
    const long long lastTaken = run.parts.empty() ? main.last : run.parts.back()->last;
    run.takenCount = run.indexed && lastTaken >= main.first ? (lastTaken - main.first) / run.step + 1 : 0;
    run.start = range.from ? measure(*range.from) : 0.0;
    run.end = range.to          ? measure(*range.to)
              : run.frameBound ? static_cast<double>(source.length() - 1)
                               : source.durationSeconds();

    readCaught(run, main, true);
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

bool StripJob::planFrames(Attempt& run)
{
    Part& main = run.main;
    FrameSource& source = *main.source;
    run.step = std::max<long long>(range.step, 1);
    run.frameBound = (range.from && range.from->isFrame) || (range.to && range.to->isFrame) || source.durationSeconds() < 0;
    // A long run is cut at keyframes into parts decoded side by side, one per core, each on one
    // thread: the cores then never wait on one another, as a decoder's frame threads do.
    const cv::Size frame = source.frameSize();
    run.splittable = !bandSink && !speedCorrection && !snapshotSettings && coresFor(decoderCores) > 1 &&
                     static_cast<double>(source.length()) * frame.area() >= smallestSplitRun;
    // A format that may not hold the strip: the frames are counted first, so that it is said
    // before the work, not after.
    const int extent = slice.direction == Direction::Rows ? frame.height : frame.width;
    SliceSettings settled = slice;
    if (centred)
        settled.position = slice.centredIn(extent);
    run.thickness = frame.empty() ? 1 : settled.thicknessWithin(extent);
    run.longestSide = outputFormat && !bandSink && !frame.empty() ? stripFormatMaxSide(*outputFormat) : 0;
    const bool mayNotFit = run.longestSide > 0 && source.length() / run.step * run.thickness > run.longestSide / 2;
    // Seeking, frames skipped without decoding and parts need every frame's number before
    // decoding starts, so that each band still tells its frame's.
    const bool movesOverTheRun = positionPath && positionPath->spansTheRun();
    const bool needsNumbers = range.from || run.step > 1 || maxLength > 0 || part;
    run.indexed = run.skipAhead && (needsNumbers || run.splittable || mayNotFit || movesOverTheRun) && source.index();
    if (run.skipAhead && needsNumbers && !run.indexed && source.canReadAgain()) {
        run.ending = Attempted::ReadAgain;
        return false;
    }
    if (run.indexed) {
        const long long count = source.length();
        if (range.from)
            main.first = range.from->isFrame ? range.from->frame : source.firstFrameFrom(range.from->seconds);
        main.last = !range.to ? count - 1 : range.to->isFrame ? std::min(range.to->frame, count - 1)
                                                              : source.lastFrameBefore(range.to->seconds);
    }
    // --max-length: the smallest step that keeps the strip within it.
    if (maxLength > 0 && run.indexed && main.last >= main.first)
        run.step = std::max(1LL, (main.last - main.first + maxLength) / maxLength);
    else if (maxLength > 0 && !run.indexed && source.length() > 0)
        run.step = std::max(1LL, (source.length() + maxLength - 1) / maxLength);
    run.result.step = run.step;
    if (!planMovingSlit(run) || (part && !narrowToPart(run)))
        return false;
    run.firstTaken = main.first;
    if (run.indexed)
        source.takeOnly(main.first, std::max(main.first, main.last), run.step);
    return true;
}

bool StripJob::planMovingSlit(Attempt& run)
{
    // A moving slit moves over the whole run, whichever part of it is made.
    if (!positionPath || !positionPath->spansTheRun())
        return true;
    const long long length = run.main.source->length();
    if (!run.indexed && length <= 0) {
        run.result.error = QStringLiteral("A slit that moves from A to B needs the number of frames: give frames that have a length.");
        return false;
    }
    const long long first = run.indexed ? run.main.first : range.from && range.from->isFrame ? range.from->frame : 0;
    const long long last = run.indexed ? run.main.last
                           : range.to && range.to->isFrame ? std::min(range.to->frame, length - 1)
                                                           : length - 1;
    positionPath->setRun(first, std::max(first, last - (last - first) % run.step));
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
    const std::vector<long long> keyframes = main.source->keyframes();
    const long long begin = PartPlan::cut(keyframes, main.first, taken, run.step, part->count, part->index);
    const long long end = PartPlan::cut(keyframes, main.first, taken, run.step, part->count, part->index + 1);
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
        run.result.part->pixelsCrc = PartRecord::crcOfPicture(run.result.strip);
        run.ending = Attempted::Finished;
        return false;
    }
    return true;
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
    run.result.error = ScanMessages::tooLong(*outputFormat, path, length, slice.direction, run.longestSide, run.thickness);
    return false;
}

bool StripJob::splitIntoParts(Attempt& run)
{
    Part& main = run.main;
    if (!run.indexed || !run.splittable)
        return true;
    const int cores = coresFor(decoderCores);
    for (const long long partStart : PartPlan::sideBySide(main.source->keyframes(), main.first, main.last, cores)) {
        auto later = std::make_unique<Part>(path, otherSlits);
        later->first = partStart;
        later->last = main.last;
        (run.parts.empty() ? main.last : run.parts.back()->last) = partStart - 1;
        run.parts.push_back(std::move(later));
    }
    if (!run.parts.empty() && !main.source->useOneCore(cores, run.result.error)) {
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
    run.main.kept.setMemoryBudget(share, share);
    for (const auto& later : run.parts)
        later->kept.setMemoryBudget(streams() ? std::min(share, streamedPartBudget) : share, share);
}

void StripJob::readCaught(Attempt& run, Part& part, bool isMain)
{
    // No exception leaves a part: out of memory while decoding is this file's failure, and the
    // parts already started are still joined.
    try {
        readFrames(run, part, isMain);
    } catch (const std::exception& error) {
        part.error = ScanMessages::cannotGrow(path, error, part.kept.first().strip());
    }
    // A band still with the sink uses a frame of this part's: it is waited for before they go.
    if (part.pending) {
        try {
            finishHandedBand(run, part);
        } catch (const std::exception& error) {
            part.error = ScanMessages::cannotGrow(path, error, part.kept.first().strip());
        }
    }
}

StripJob::Placed StripJob::placeOf(const Attempt& run, const Part& part, long long number, double seconds,
                                   bool clockTimes) const
{
    if (run.indexed) {
        if (number < part.first)
            return Placed::Before;
        if (number > part.last)
            return Placed::Past;
        return (number - run.firstTaken) % run.step == 0 ? Placed::In : Placed::Before;
    }
    // A range in seconds is of a file's time: a photograph's clock time is not.
    const auto applies = [&](const FrameRange::Bound& bound) { return bound.isFrame || !clockTimes; };
    if (range.from && applies(*range.from) && (range.from->isFrame ? number < range.from->frame : seconds < range.from->seconds))
        return Placed::Before;
    if (range.to && applies(*range.to) && (range.to->isFrame ? number > range.to->frame : seconds >= range.to->seconds))
        return Placed::Past; // nothing later is wanted: read no further
    return Placed::In;
}

void StripJob::readFrames(Attempt& run, Part& part, bool isMain)
{
    FrameSource& source = *part.source;
    long long inRange = 0;
    long long number = -1;
    double seconds = -1;
    while (!run.stopped() && !(!isMain && run.partsStop) && source.next(number, seconds)) {
        const Placed placed = placeOf(run, part, number, seconds, source.hasClockTimes());
        if (placed == Placed::Past)
            break;
        if (placed == Placed::Before)
            continue;
        // Without an index the step counts from the first frame in the range.
        if (!run.indexed && inRange++ % run.step != 0)
            continue;
        BandOrigin origin;
        origin.frame = number;
        origin.seconds = seconds;
        BandSource* frame = source.picture(origin);
        if (!frame) {
            part.error = source.failure();
            if (!part.error.isEmpty())
                return;
            continue;
        }
        if (isMain && !run.settled && !startLaterParts(run, part, frame->size()))
            return;
        const bool handed = speedCorrection ? correct(run, part, frame, origin)
                                            : deliver(run, part, *frame, sliceAt(origin), origin, true);
        if (!handed)
            return;
    }
    part.readAgain = source.mustReadAgain();
    if (speedCorrection && !run.stopped() && !part.readAgain)
        correct(run, part, nullptr, {});
}

bool StripJob::deliver(Attempt& run, Part& part, BandSource& band, const SliceSettings& bandSlice,
                       const BandOrigin& origin, bool fromSource)
{
    if (!finishHandedBand(run, part))
        return false;
    // A sink that cuts the band elsewhere gets a frame the source keeps while it decodes the next.
    BandSource* given = &band;
    if (fromSource && part.sink->overlapsDecoding())
        if (BandSource* held = part.source->hold())
            given = held;
    part.sink->startBand(*given, bandSlice, origin);
    part.pending = origin;
    // A corrected band's picture is the part's own until the next; a frame not held is the
    // source's only until it decodes again.
    const bool staysValid = !fromSource || given != &band;
    return part.sink->overlapsDecoding() && staysValid ? true : finishHandedBand(run, part);
}

bool StripJob::finishHandedBand(Attempt& run, Part& part)
{
    if (!part.pending)
        return true;
    const BandOrigin origin = *part.pending;
    part.pending.reset();
    bool joined = false;
    if (!part.sink->finishBand(joined)) {
        part.error = part.sink == &part.kept ? part.kept.failure() : QString();
        if (part.error.isEmpty())
            run.sinkEnded = true;
        return false;
    }
    ++(joined ? part.framesUsed : part.framesWithoutBand);
    if (joined)
        report(run, origin.frame, origin.seconds);
    return true;
}

bool StripJob::correct(Attempt& run, Part& part, BandSource* frame, const BandOrigin& origin)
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
        // The band before this one is dealt with before its picture goes.
        if (!finishHandedBand(run, part))
            return false;
        part.handedPicture = std::make_unique<PictureBandSource>(band.picture, band.rgb);
        if (!deliver(run, part, *part.handedPicture, band.slice, band.origin, false))
            return false;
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
    PlacedSlit first{slice, centred};
    if (!SlitPlacement::settle(frame, path, first, otherSlits, positionPath ? &*positionPath : nullptr, main.error,
                               run.result.note))
        return false;
    slice = first.slice;
    // The band is settled: the other parts may start.
    run.settled = true;
    run.partsStarted = true;
    const auto crossOf = [&](const SliceSettings& settled) {
        if (settled.isAngled() && settled.kind == BandKind::Slice)
            return slitLineIn(frame, settled).samples();
        return settled.direction == Direction::Rows ? frame.width : frame.height;
    };
    for (auto& other : run.parts) {
        other->kept.fitBandsTo(crossOf, slice);
        Part* later = other.get();
        try {
            run.threads.emplace_back([this, &run, later] {
                later->source = run.main.source->anotherReader(later->error);
                if (!later->source)
                    return;
                later->source->takeOnly(run.firstTaken, later->last, run.step);
                if (later->source->seekToFrame(later->first, later->error))
                    readCaught(run, *later, false);
            });
        } catch (const std::system_error&) {
            main.readAgain = true; // no thread to be had: one decoder does it all
            run.partsStop = true;
            return false;
        }
    }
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
    result.damagedFrames = main.source->skipped();
    result.unreadableImages = main.source->skippedNames();
    result.framesUsed = main.framesUsed;
    result.framesWithoutBand = main.framesWithoutBand;
    bool readAgain = main.readAgain;
    QString error = main.error;
    for (const auto& later : run.parts) {
        result.damagedFrames += later->source ? later->source->skipped() : 0;
        result.framesUsed += later->framesUsed;
        result.framesWithoutBand += later->framesWithoutBand;
        readAgain = readAgain || later->readAgain;
        if (error.isEmpty())
            error = later->error;
    }
    if (readAgain && !run.stopped())
        return Attempted::ReadAgain;
    if (!error.isEmpty()) {
        result.error = error;
        return Attempted::Finished;
    }
    const long long budget = memoryBudget > 0 ? memoryBudget : StripBuffer::defaultMemoryBudget();
    const long long share = budget / static_cast<long long>(otherSlits.size() + 1);
    try {
        main.kept.setMemoryBudget(share, share);
        for (const auto& later : run.parts)
            main.kept.join(later->kept, slice.atFront());
    } catch (const std::exception& failure) {
        result.error = ScanMessages::cannotGrow(path, failure, main.kept.first().strip());
    }
    return Attempted::Finished;
}

QString StripJob::whyNoStrip(Attempt& run) const
{
    const Part& main = run.main;
    const StripJobResult& result = run.result;
    long long framesRead = main.source->framesRead();
    for (const auto& later : run.parts)
        framesRead += later->source ? later->source->framesRead() : 0;
    const QString file = QDir::toNativeSeparators(path);
    if (run.stopped())
        return QStringLiteral("interrupted");
    if (framesRead == 0 && !range.from) {
        if (!main.source->unreadableWhenEmpty())
            return QStringLiteral("Cannot convert %1: %2.").arg(file, main.source->nothingRead());
        run.result.unreadable = true;
        return cannotOpenMessage(path, main.source->nothingRead());
    }
    if (speedCorrection && (result.framesUsed == 0 || !sidewaysMotion(main).isEmpty()))
        return ScanMessages::nothingMoved(path, sidewaysMotion(main), slice.direction);
    if (result.framesUsed == 0)
        return result.framesWithoutBand > 0
                   ? QStringLiteral("Cannot convert %1: no %2 reaches the band.").arg(file, main.source->frameWord())
                   : QStringLiteral("Cannot convert %1: no %2 lies in the chosen range.").arg(file, main.source->frameWord());
    return QString();
}

void StripJob::finishStrip(Attempt& run)
{
    Part& main = run.main;
    StripJobResult& result = run.result;
    takeSpeeds(main, result);
    setZeroOf(main);
    result.error = whyNoStrip(run);
    if (!result.error.isEmpty())
        return;
    if (part) {
        part->takeLayout(main.kept.first().times());
        result.part = part;
    }
    if (part && !run.stream) {
        try {
            result.part->pixelsCrc = PartRecord::crcOfPicture(main.kept.first().strip().snapshot());
        } catch (const std::exception& error) {
            result.error = ScanMessages::cannotGrow(path, error, main.kept.first().strip());
            return;
        }
    }
    if (run.stream && !finishStream(run))
        return;
    if (!bandSink)
        takeStrips(main, result); // all, or with the first written, the others'
}

bool StripJob::finishStream(Attempt& run)
{
    StripJobResult& result = run.result;
    KeptStrips& kept = run.main.kept;
    const std::string timesCsv = kept.first().times().csv();
    // A piece's record carries the checksum of every row streamed, so it is written after the last.
    const bool streamed = kept.finishStream(
        [&] {
            if (!part)
                return timesCsv;
            result.part->pixelsCrc = run.pixelsCrc;
            return result.part->withBandTimes(timesCsv);
        },
        streamOutput->committed);
    if (!streamed) {
        result.error = kept.failure();
        return false;
    }
    result.times = kept.first().times();
    result.written = true;
    result.size = cv::Size(kept.first().strip().cols(), static_cast<int>(run.stream->rowsWritten()));
    return true;
}

SliceSettings StripJob::sliceAt(const BandOrigin& origin) const
{
    SliceSettings bandSlice = slice;
    if (positionPath)
        bandSlice.position = positionPath->positionAt(origin);
    return bandSlice;
}

void StripJob::takeStrips(Part& main, StripJobResult& result) const
{
    StripComposer& first = main.kept.first();
    if (liveSnapshots)
        result.lastSnapshotError = liveSnapshots->finishAndWait(first); // the last one is the strip as it ends
    if (!result.written) {
        result.strip = first.strip().snapshot();
        result.times = first.times();
        result.size = result.strip.size();
    }
    for (const StripComposer& other : main.kept.others()) {
        StripJobSlitResult slit;
        slit.strip = other.strip().snapshot();
        slit.size = slit.strip.size();
        slit.times = other.times();
        result.otherSlits.push_back(std::move(slit));
    }
}

void StripJob::setZeroOf(Part& main) const
{
    main.kept.first().times().setZero(timeZero, zeroOrigin);
    for (StripComposer& other : main.kept.others())
        other.times().setZero(timeZero, zeroOrigin);
}

QString StripJob::sidewaysMotion(const Part& main) const
{
    return main.speed ? main.speed->sidewaysMotion(slice.direction) : QString();
}
