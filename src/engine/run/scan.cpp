#include "run/scan.h"

#include "band/bandcut.h"
#include "band/picturebandsource.h"
#include "output/stripstream.h"
#include "run/keptstrips.h"
#include "run/frameplan.h"
#include "run/partplan.h"
#include "run/scanmessages.h"
#include "source/videoprobe.h"
#include "store/machinelimits.h"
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

Scan::Scan(ScanRequest request) : asked(std::move(request)), slice(asked.slice)
{
    if (asked.part) {
        asked.part->axis = slice.axis();
        asked.part->atFront = slice.atFront();
    }
}

void ScanRequest::addPart(int index, int count, PartRecord record)
{
    record.index = index;
    record.count = count;
    part = std::move(record);
}

// One stretch of the frames taken, read by its own source and joined into its own strips (or,
// for the first, handed to the run's sink).
struct Scan::Part {
    Part(const QString& name, const std::vector<PlacedSlit>& others) : kept(name, others) {}

    std::shared_ptr<FrameSource> source;
    KeptStrips kept;
    BandSink* sink = &kept;
    long long first = 0; // frame numbers, with an index
    long long last = -1;
    long long framesUsed = 0;
    long long framesWithoutBand = 0;
    Failure error;
    // A frame the index does not hold, or no thread for a part: read again from the start, whole.
    bool readAgain = false;
    std::optional<BandOrigin> pending; // the band with the sink, not yet finished
    std::unique_ptr<SpeedCorrector> speed;
    std::unique_ptr<PictureBandSource> handedPicture; // a corrected band with the sink
};

// One reading of the source: what it plans, and what its parts share while they decode.
struct Scan::Attempt {
    Attempt(const QString& name, const std::vector<PlacedSlit>& others, const std::atomic<bool>& cancel,
            const std::function<void(const ScanProgress&)>& progress, bool skipAhead, ScanResult& result)
        : cancel(cancel), progress(progress), skipAhead(skipAhead), result(result), main(name, others)
    {
    }

    const std::atomic<bool>& cancel;
    const std::function<void(const ScanProgress&)>& progress;
    bool skipAhead; // frames may be skipped and sought by the stream's timestamps
    ScanResult& result;
    Attempted ending = Attempted::Finished; // how an attempt that ends early ends

    Part main;
    std::vector<std::unique_ptr<Part>> parts; // those after the main one, decoded side by side
    FramePlan plan;
    bool settled = false; // the band is settled on the first frame taken
    std::uint32_t pixelsCrc = 0; // of the rows streamed so far, for a piece's record
    std::unique_ptr<StripStream> stream;
    std::atomic<long long> framesUsed{0}; // by every part, for progress

    std::atomic<bool> partsStop{false};
    bool partsStarted = false;
    std::atomic<bool> sinkEnded{false};
    std::vector<std::thread> threads;

    bool stopped() const { return cancel || sinkEnded; }
};

ScanResult Scan::run(const std::atomic<bool>& cancel,
                             const std::function<void(const ScanProgress&)>& progress)
{
    ScanResult result;
    if (asked.snapshots && !asked.bands)
        liveSnapshots = std::make_unique<LiveSnapshots>(asked.snapshots->settings, asked.snapshots->failed);
    const auto snapshotsEnd = qScopeGuard([this] { liveSnapshots.reset(); });
    // A file whose frames cannot be numbered from its packets, or whose decoder gives frames the
    // packets did not announce, is read again from the start, counting: slower, never different.
    for (const bool skipAhead : {true, false}) {
        if (!skipAhead) {
            if (asked.bands)
                asked.bands->restart();
            result = ScanResult();
        }
        Attempt run{asked.path, asked.otherSlits, cancel, progress, skipAhead, result};
        run.main.source = openSource(result);
        if (!run.main.source || attempt(run) == Attempted::Finished || cancel || run.sinkEnded)
            break;
    }
    return result;
}

std::shared_ptr<FrameSource> Scan::openSource(ScanResult& result)
{
    if (asked.source)
        return asked.source;
    if (asked.frames)
        return std::make_unique<ScriptFrames>(*asked.frames);
    // A folder is a sequence of its images, in natural name order.
    if (asked.images.empty() && QFileInfo(asked.path).isDir()) {
        asked.images = ImageSequence::ordered(ImageSequence::imagesIn(asked.path), false);
        if (asked.images.empty()) {
            result.error = Failure(cannotOpenMessage(asked.path, QStringLiteral("it is a folder with no images (%1)")
                                                               .arg(ImageSequence::kindNames(QStringLiteral(" or ")))));
            result.unreadable = true;
            return nullptr;
        }
    }
    if (!asked.images.empty())
        return std::make_unique<StillImages>(asked.images);
    // Decoder threads below this thread's priority keep it fed: it cuts the bands and hands
    // packets to the decoder, and every moment it waits for a core stalls the whole pipeline.
    DecodingOptions decoding;
    decoding.lowPriority = true;
    decoding.cores = asked.decoderCores;
    auto video = std::make_unique<VideoFrames>(asked.path, decoding);
    if (video->open())
        return video;
    result.error = Failure(cannotOpenMessage(asked.path, video->errorText()));
    result.unreadable = true;
    return nullptr;
}

bool Scan::streams() const
{
    return !asked.bands && !asked.snapshots && asked.stream && StripStream::canStream(asked.stream->format) &&
           slice.direction == Direction::Rows && !slice.atFront();
}

Scan::Attempted Scan::attempt(Attempt& run)
{
    if (!planFrames(run) || !splitIntoParts(run))
        return run.ending;
    Part& main = run.main;
    FrameSource& source = *main.source;
    if (run.plan.indexed && main.first > 0 && main.first < source.length() &&
        (run.result.error = source.seekToFrame(main.first)))
        return Attempted::Finished;
    shareMemory(run);
    // Rows that no band can change any more go to the file as the strip is made.
    if (streams() && !source.frameSize().empty()) {
        run.stream = std::make_unique<StripStream>(asked.stream->path, asked.stream->format, asked.stream->replaceExisting,
                                                   run.plan.expectedLength / run.plan.step * run.plan.thickness);
        main.kept.streamTo(run.stream.get(), asked.part ? &run.pixelsCrc : nullptr, asked.stream->path);
    }
    main.kept.offerTo(liveSnapshots.get());
    if (asked.bands)
        main.sink = asked.bands;
    readCaught(run, main, true);
    if (main.error || main.readAgain)
        run.partsStop = true; // what the other parts make is not wanted
    for (std::thread& thread : run.threads)
        thread.join();
    if (!run.cancel && !main.error && !run.parts.empty() && !run.partsStarted)
        return Attempted::ReadAgain; // the first part gave no frame to settle the band: read the file whole
    if (collectParts(run) == Attempted::ReadAgain)
        return Attempted::ReadAgain;
    if (!run.result.error)
        finishStrip(run);
    return Attempted::Finished;
}

bool Scan::planFrames(Attempt& run)
{
    FramePlan::Asked wanted;
    wanted.path = asked.path;
    wanted.range = asked.range;
    wanted.maxLength = asked.maxLength;
    wanted.slice = slice;
    wanted.centred = asked.centred;
    if (!asked.bands)
        wanted.format = asked.format;
    wanted.pieceBands = asked.pieceBands;
    wanted.inOrder = asked.bands || asked.speed || asked.snapshots;
    wanted.cores = MachineLimits::cores(asked.decoderCores);
    wanted.moving = asked.movingSlit ? &*asked.movingSlit : nullptr;
    wanted.part = &asked.part;
    FramePlan& plan = run.plan;
    const FramePlan::Outcome outcome = plan.settle(*run.main.source, run.skipAhead, wanted);
    run.result.step = plan.step;
    run.main.first = plan.first;
    run.main.last = plan.last;
    if (outcome == FramePlan::Outcome::ReadAgain)
        run.ending = Attempted::ReadAgain;
    if (outcome == FramePlan::Outcome::Refused)
        run.result.error = plan.failure();
    if (outcome == FramePlan::Outcome::EmptyPart) {
        asked.part->layout.clear();
        StripBuffer placeholder;
        placeholder.extend(slice.axis(), 1, 1, false).setTo(cv::Scalar::all(0));
        run.result.strip = placeholder.snapshot();
        run.result.size = cv::Size(1, 1);
        run.result.part = asked.part;
        run.result.part->pixelsCrc = PartRecord::crcOfPicture(run.result.strip);
    }
    return outcome == FramePlan::Outcome::Go;
}

bool Scan::splitIntoParts(Attempt& run)
{
    Part& main = run.main;
    if (!run.plan.indexed || !run.plan.splittable)
        return true;
    // Each part decoded side by side takes its thread's heap arena, its decoder's frames and its
    // strip's first chunks.
    constexpr long long addressSpacePerPart = 400LL << 20;
    const int cores = MachineLimits::workersThatFit(MachineLimits::cores(asked.decoderCores), addressSpacePerPart);
    for (const long long partStart : PartPlan::sideBySide(main.source->keyframes(), main.first, main.last, cores)) {
        auto later = std::make_unique<Part>(asked.path, asked.otherSlits);
        later->first = partStart;
        later->last = run.plan.last; // each part ends where the next begins: the last, where the run does
        (run.parts.empty() ? main.last : run.parts.back()->last) = partStart - 1;
        run.parts.push_back(std::move(later));
    }
    if (!run.parts.empty() && (run.result.error = main.source->useOneCore(cores))) {
        run.result.unreadable = true;
        return false;
    }
    return true;
}

void Scan::shareMemory(Attempt& run)
{
    // The parts and the slits share the memory; the strips they make at the end have all of it.
    const long long budget = asked.memoryBudget > 0 ? asked.memoryBudget : StripBuffer::defaultMemoryBudget();
    const long long share = budget / static_cast<long long>(asked.otherSlits.size() + 1) /
                            static_cast<long long>(run.parts.size() + 1);
    // A strip written while it is made keeps only a few MiB of rows in memory; the later parts,
    // which reach the file only at the end, keep theirs in the scratch file beyond a little.
    const long long streamedPartBudget = 64LL << 20;
    run.main.kept.setMemoryBudget(share, share);
    for (const auto& later : run.parts)
        later->kept.setMemoryBudget(streams() ? std::min(share, streamedPartBudget) : share, share);
}

void Scan::readCaught(Attempt& run, Part& part, bool isMain)
{
    // No exception leaves a part: out of memory while decoding is this file's failure, and the
    // parts already started are still joined.
    try {
        readFrames(run, part, isMain);
    } catch (const std::exception& error) {
        part.error = Failure(ScanMessages::cannotGrow(asked.path, error, part.kept.first().strip()));
    }
    // A band still with the sink uses a frame of this part's: it is waited for before they go.
    if (part.pending) {
        try {
            finishHandedBand(run, part);
        } catch (const std::exception& error) {
            part.error = Failure(ScanMessages::cannotGrow(asked.path, error, part.kept.first().strip()));
        }
    }
}

void Scan::readFrames(Attempt& run, Part& part, bool isMain)
{
    FrameSource& source = *part.source;
    long long inRange = 0;
    long long number = -1;
    double seconds = -1;
    while (!run.stopped() && !(!isMain && run.partsStop) && source.next(number, seconds)) {
        const FramePlan::Placed placed = run.plan.placeOf(number, seconds, source.hasClockTimes(), part.first, part.last);
        if (placed == FramePlan::Placed::Past)
            break;
        if (placed == FramePlan::Placed::Before)
            continue;
        // Without an index the step counts from the first frame in the range.
        if (!run.plan.indexed && inRange++ % run.plan.step != 0)
            continue;
        BandOrigin origin;
        origin.frame = number;
        origin.seconds = seconds;
        BandSource* frame = source.picture(origin);
        if (!frame) {
            part.error = source.failure();
            if (part.error)
                return;
            continue;
        }
        if (isMain && !run.settled && !startLaterParts(run, part, frame->size()))
            return;
        const bool handed = asked.speed ? correct(run, part, frame, origin)
                                            : deliver(run, part, *frame, sliceAt(origin), origin, true);
        if (!handed)
            return;
    }
    part.error = source.failure(); // a source that ended for want of what it needs
    if (part.error)
        return;
    part.readAgain = source.mustReadAgain();
    if (asked.speed && !run.stopped() && !part.readAgain)
        correct(run, part, nullptr, {});
}

bool Scan::deliver(Attempt& run, Part& part, BandSource& band, const SliceSettings& bandSlice,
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

bool Scan::finishHandedBand(Attempt& run, Part& part)
{
    if (!part.pending)
        return true;
    const BandOrigin origin = *part.pending;
    part.pending.reset();
    bool joined = false;
    if (!part.sink->finishBand(joined)) {
        part.error = part.sink == &part.kept ? part.kept.failure() : Failure::none();
        if (!part.error)
            run.sinkEnded = true;
        return false;
    }
    ++(joined ? part.framesUsed : part.framesWithoutBand);
    if (joined)
        report(run, origin.frame, origin.seconds);
    return true;
}

bool Scan::correct(Attempt& run, Part& part, BandSource* frame, const BandOrigin& origin)
{
    if (!part.speed)
        part.speed = std::make_unique<SpeedCorrector>(*asked.speed);
    std::vector<CorrectedBand> ready;
    if (frame)
        part.speed->take(*frame, sliceAt(origin), origin, ready);
    else
        part.speed->finish(ready);
    if (!part.speed->failure().isEmpty()) {
        part.error = Failure(QStringLiteral("Cannot convert %1: %2.").arg(QDir::toNativeSeparators(asked.path), part.speed->failure()));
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

void Scan::takeSpeeds(const Part& part, ScanResult& result) const
{
    if (!part.speed)
        return;
    result.speeds = part.speed->log();
    const QString against = part.speed->note();
    if (!against.isEmpty())
        result.note = result.note.isEmpty() ? QDir::toNativeSeparators(asked.path) + QStringLiteral(": ") + against
                                            : result.note + QLatin1Char(' ') + against;
}

bool Scan::startLaterParts(Attempt& run, Part& main, cv::Size frame)
{
    PlacedSlit first{slice, asked.centred};
    main.error = SlitPlacement::settle(frame, asked.path, first, asked.otherSlits,
                                       asked.movingSlit ? &*asked.movingSlit : nullptr, run.result.note);
    if (main.error)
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
                Expected<std::unique_ptr<FrameSource>> reader = run.main.source->anotherReader();
                if (!reader) {
                    later->error = reader.failure();
                    return;
                }
                later->source = std::move(*reader);
                later->source->takeOnly(run.plan.first, later->last, run.plan.step);
                later->error = later->source->seekToFrame(later->first);
                if (!later->error)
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

void Scan::report(Attempt& run, long long number, double time)
{
    const long long used = ++run.framesUsed;
    if (!run.progress)
        return;
    ScanProgress now;
    now.framesUsed = used;
    now.fraction = run.plan.fractionDone(used, number, time);
    run.progress(now);
}

Scan::Attempted Scan::collectParts(Attempt& run)
{
    Part& main = run.main;
    ScanResult& result = run.result;
    result.damagedFrames = main.source->skipped();
    result.unreadableImages = main.source->skippedNames();
    result.framesUsed = main.framesUsed;
    result.framesWithoutBand = main.framesWithoutBand;
    bool readAgain = main.readAgain;
    Failure error = main.error;
    for (const auto& later : run.parts) {
        result.damagedFrames += later->source ? later->source->skipped() : 0;
        result.framesUsed += later->framesUsed;
        result.framesWithoutBand += later->framesWithoutBand;
        readAgain = readAgain || later->readAgain;
        if (!error)
            error = later->error;
    }
    if (readAgain && !run.stopped())
        return Attempted::ReadAgain;
    if (error) {
        result.error = error;
        return Attempted::Finished;
    }
    const long long budget = asked.memoryBudget > 0 ? asked.memoryBudget : StripBuffer::defaultMemoryBudget();
    const long long share = budget / static_cast<long long>(asked.otherSlits.size() + 1);
    try {
        main.kept.setMemoryBudget(share, share);
        for (const auto& later : run.parts)
            main.kept.join(later->kept, slice.atFront());
    } catch (const std::exception& failure) {
        result.error = Failure(ScanMessages::cannotGrow(asked.path, failure, main.kept.first().strip()));
    }
    return Attempted::Finished;
}

Failure Scan::whyNoStrip(Attempt& run) const
{
    const Part& main = run.main;
    const ScanResult& result = run.result;
    long long framesRead = main.source->framesRead();
    for (const auto& later : run.parts)
        framesRead += later->source ? later->source->framesRead() : 0;
    const QString file = QDir::toNativeSeparators(asked.path);
    if (run.stopped())
        return Failure(QStringLiteral("interrupted"));
    if (framesRead == 0 && !asked.range.from) {
        if (!main.source->unreadableWhenEmpty())
            return Failure(QStringLiteral("Cannot convert %1: %2.").arg(file, main.source->nothingRead()));
        run.result.unreadable = true;
        return Failure(cannotOpenMessage(asked.path, main.source->nothingRead()));
    }
    if (asked.speed && (result.framesUsed == 0 || !sidewaysMotion(main).isEmpty()))
        return Failure(ScanMessages::nothingMoved(asked.path, sidewaysMotion(main), slice.direction));
    if (result.framesUsed == 0)
        return Failure(result.framesWithoutBand > 0
                           ? QStringLiteral("Cannot convert %1: no %2 reaches the band.").arg(file, main.source->frameWord())
                           : QStringLiteral("Cannot convert %1: no %2 lies in the chosen range.").arg(file, main.source->frameWord()));
    return Failure::none();
}

void Scan::finishStrip(Attempt& run)
{
    Part& main = run.main;
    ScanResult& result = run.result;
    takeSpeeds(main, result);
    setZeroOf(main);
    result.error = whyNoStrip(run);
    if (result.error)
        return;
    if (asked.part) {
        asked.part->takeLayout(main.kept.first().times());
        result.part = asked.part;
    }
    if (asked.part && !run.stream) {
        try {
            result.part->pixelsCrc = PartRecord::crcOfPicture(main.kept.first().strip().snapshot());
        } catch (const std::exception& error) {
            result.error = Failure(ScanMessages::cannotGrow(asked.path, error, main.kept.first().strip()));
            return;
        }
    }
    if (run.stream && !finishStream(run))
        return;
    if (!asked.bands)
        takeStrips(main, result); // all, or with the first written, the others'
}

bool Scan::finishStream(Attempt& run)
{
    ScanResult& result = run.result;
    KeptStrips& kept = run.main.kept;
    const std::string timesCsv = kept.first().times().csv();
    // A piece's record carries the checksum of every row streamed, so it is written after the last.
    result.error = kept.finishStream(
        [&] {
            if (!asked.part)
                return timesCsv;
            result.part->pixelsCrc = run.pixelsCrc;
            return result.part->withBandTimes(timesCsv);
        },
        asked.stream->committed);
    if (result.error)
        return false;
    result.times = kept.first().times();
    result.written = true;
    result.size = cv::Size(kept.first().strip().cols(), static_cast<int>(run.stream->rowsWritten()));
    return true;
}

SliceSettings Scan::sliceAt(const BandOrigin& origin) const
{
    SliceSettings bandSlice = slice;
    if (asked.movingSlit)
        bandSlice.position = asked.movingSlit->positionAt(origin);
    return bandSlice;
}

void Scan::takeStrips(Part& main, ScanResult& result) const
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
        ScanSlitResult slit;
        slit.strip = other.strip().snapshot();
        slit.size = slit.strip.size();
        slit.times = other.times();
        result.otherSlits.push_back(std::move(slit));
    }
}

void Scan::setZeroOf(Part& main) const
{
    main.kept.first().times().setZero(asked.zero, asked.zeroOrigin);
    for (StripComposer& other : main.kept.others())
        other.times().setZero(asked.zero, asked.zeroOrigin);
}

QString Scan::sidewaysMotion(const Part& main) const
{
    return main.speed ? main.speed->sidewaysMotion(slice.direction) : QString();
}
