/*
 * Converts a list of input files on a pool of threads, each file into strips, pieces or a video
 * with their tables, and turns what became of them into an exit code and a manifest. The calling
 * thread makes the folders, checks the request, starts the workers, then waits, redrawing the
 * progress line, until they end or a signal comes. Workers take tasks by a shared index and write
 * each result into that task's own outcome slot. Terminal output and the status rows share
 * outputMutex, which is not recursive, so a method that prints must be called without it. An
 * interrupt sets cancel and stops strip writing before the workers are joined; writing is resumed
 * only after that, for the manifest.
 */
#include "batchrunner.h"

#include "band/stripcomposer.h"
#include "signalwatch.h"
#include "inputcheck.h"
#include "manifest.h"
#include "progressline.h"
#include "runfiles.h"
#include "run/racezero.h"
#include "source/startsignal.h"
#include "source/videoprobe.h"
#include "store/machinelimits.h"
#include "time/clocktext.h"
#include "time/timescale.h"
#include "video/slitvideojob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QSet>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>


namespace {
// The error line of the input this worker is converting, for the manifest.
thread_local QString* failureOfThisWorker = nullptr;

// The first few names, and how many more.
QString namesList(const QStringList& names)
{
    // Seven names give the first five and "and 2 more"; five or fewer are all listed.
    const int shown = 5;
    return names.size() <= shown ? names.join(QStringLiteral(", "))
                                 : QStringLiteral("%1 and %2 more").arg(names.mid(0, shown).join(QStringLiteral(", "))).arg(names.size() - shown);
}
} // namespace

BatchRunner::BatchRunner(CliOptions options) : options(std::move(options)) {}

// The limit is divided by the workers: 8 GB among 4 of them is 2 GB a file. It reads workerCount,
// so a call made before that is set gets the undivided limit. The result is at least 1, even when
// the division comes to zero.
long long BatchRunner::memoryPerFile() const
{
    const long long limit = options.memoryLimit > 0 ? options.memoryLimit : StripBuffer::defaultMemoryBudget();
    return std::max(1LL, limit / std::max(1, workerCount));
}

void BatchRunner::makeOutputFolders()
{
    // Said before hours of decoding, not after; each input whose folders cannot be had fails on
    // its own, and the others go on.
    refusals.assign(static_cast<size_t>(options.tasks.size()), QString());
    // Keyed by the reason alone, without the path: a hundred inputs bound for one bad folder print
    // one line if the reason is the same, while each of them still keeps its own message in
    // refusals.
    QSet<QString> told;
    for (int k = 0; k < options.tasks.size(); ++k) {
        const CliOptions::Task& task = options.tasks.at(k);
        for (const QString& output : RunFiles::writtenFor(options, task)) {
            const QString reason = makeOutputFolder(output);
            if (reason.isEmpty())
                continue;
            refusals[static_cast<size_t>(k)] = QStringLiteral("Cannot write %1: %2.").arg(QDir::toNativeSeparators(output), reason);
            if (!told.contains(reason))
                failure(refusals[static_cast<size_t>(k)]);
            told.insert(reason);
            // One output that cannot be had is enough to refuse the whole input, so the rest are
            // not tried.
            break;
        }
    }
    // The result is not looked at here: a manifest that cannot be written is reported by
    // writeManifest and makes the run end with 1.
    if (!options.manifest.isEmpty())
        makeOutputFolder(options.manifest);
}

// Returns 0 when all went well, 1 when a file or the manifest failed, 2 when the request itself
// cannot work, and 130, the shell's usual code for Ctrl-C (128 + 2), when the run was cut short.
int BatchRunner::run()
{
    // One slot for each task, sized before the threads start: workers then write to different
    // elements without a lock, which holds only while the vector is not resized.
    outcomes.assign(static_cast<size_t>(options.tasks.size()), Outcome());
    if (options.tasks.isEmpty() && options.share) {
        if (!options.quiet)
            printLine(stdout, QStringLiteral("Share %1/%2 has no inputs: the %3 input%4 went to the other shares.")
                                  .arg(options.share->index).arg(options.share->count).arg(options.inputsInAll)
                                  .arg(options.inputsInAll == 1 ? "" : "s"));
        return writeManifest(false) ? 0 : 1;
    }
    makeOutputFolders();
    // Must come before the band check, which is given memoryPerFile() and so depends on this
    // count. With 8 jobs and 3 inputs, 3 workers share the memory.
    workerCount = std::min<int>(options.jobs, options.tasks.size());
    // A request refused here ends the run before a worker has started, and no manifest is written.
    if (const QString usage = InputCheck::bandProblem(options, memoryPerFile(), workerCount); !usage.isEmpty()) {
        printLine(stderr, usage + QStringLiteral("\nTry 'varnel-cli --help' for more information."));
        return 2;
    }

    const bool interrupted = convertAll();
    // An interrupt that comes while the last file is being put in place finds the work done: the
    // run ends as it would have, with that file and its line.
    const bool cut = interrupted && committedOutputs < options.tasks.size();
    // Every worker has ended: the record of what was done may be written.
    if (interrupted)
        resumeWritingStrips();
    const bool manifestWritten = writeManifest(cut);
    // Taken only after writeManifest, which may call failure() and lock the same mutex itself.
    std::lock_guard<std::mutex> lock(outputMutex);
    progressLine.clear();
    if (cut) {
        progressLine.print(stderr, QStringLiteral("varnel-cli: interrupted"));
        return 130;
    }
    return failures > 0 || !manifestWritten ? 1 : 0;
}

// Returns whether a signal came before the last worker ended. In either case all threads are
// joined on return, so the locals they hold by reference outlive them.
bool BatchRunner::convertAll()
{
    progressLine = ProgressLine(!options.quiet);
    const int workers = std::min<int>(options.jobs, options.tasks.size());
    workerCount = workers;
    // Sized once, before the threads exist: each worker and its progress callbacks keep a
    // reference to their element, which a later change of size would leave dangling.
    statuses = std::vector<Status>(static_cast<size_t>(workers));
    // Each worker says when it ends, and Ctrl-C or SIGTERM when it comes; the progress line, when
    // shown, is redrawn while waiting for either.
    std::mutex endMutex;
    std::condition_variable workerEnded;
    // Both running and interrupted are read and written under endMutex, so a change cannot slip in
    // between the waiter's test and its sleep.
    int running = workers;
    bool interrupted = false;
    // Declared after the mutex, the condition and the flag that its callback uses, so it is
    // destroyed before them. It stays in force until the workers are joined.
    const SignalWatch signals([&] {
        {
            std::lock_guard<std::mutex> lock(endMutex);
            interrupted = true;
        }
        workerEnded.notify_all();
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i)
        threads.emplace_back([this, i, &endMutex, &workerEnded, &running] {
            work(statuses[static_cast<size_t>(i)]);
            {
                std::lock_guard<std::mutex> lock(endMutex);
                --running;
            }
            workerEnded.notify_all();
        });

    bool stopped = false;
    {
        const auto over = [&] { return running == 0 || interrupted; };
        std::unique_lock<std::mutex> lock(endMutex);
        // Without a progress line there is nothing to redraw, so this sleeps until the end or a
        // signal. The condition then holds already and the loop below does not run its body.
        if (!progressLine.isShown())
            workerEnded.wait(lock, over);
        while (!workerEnded.wait_for(lock, std::chrono::milliseconds(100), over)) {
            // endMutex is let go while drawing, so a worker that ends or a signal that comes need
            // not wait for the terminal, and the two mutexes are not held together here.
            lock.unlock();
            {
                std::lock_guard<std::mutex> output(outputMutex);
                drawProgress();
            }
            lock.lock();
        }
        stopped = interrupted;
    }
    if (stopped) {
        // Set before writing is stopped, so that workers whose writes then fail see cancel and
        // keep quiet about it, and workers between files take no further one.
        cancel = true;
        // Any write half done is undone first, and no later one can put a file in place; decoding
        // stops within a frame. Then every worker, with the threads of its job, is joined.
        stopWritingStrips();
    }
    for (std::thread& thread : threads)
        thread.join();
    return stopped;
}

// Returns true also when no manifest was asked for. It is called when no worker runs, so the
// outcomes are read without a lock.
bool BatchRunner::writeManifest(bool interrupted)
{
    if (options.manifest.isEmpty())
        return true;
    QStringList inputs;
    for (const CliOptions::Task& task : options.tasks)
        inputs << task.input;
    const std::string lines = Manifest::lines(inputs, outcomes, interrupted);
    // Replaces an existing manifest whatever mayReplace() says, unlike the tables written by
    // writeTable.
    const Failure error = writeTextFile(lines, options.manifest, true);
    if (error)
        failure(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(options.manifest), error.message()));
    return !error;
}

// The loop of one worker thread. Each pass takes the next index, so a slow file holds up only its
// own worker. What goes wrong with a file is caught inside the pass; an exception leaving the
// thread's function would end the whole program.
void BatchRunner::work(Status& status)
{
    for (size_t index = nextTask++; index < static_cast<size_t>(options.tasks.size()) && !cancel; index = nextTask++) {
        const CliOptions::Task& task = options.tasks.at(static_cast<int>(index));
        Outcome& outcome = outcomes[index];
        // The reason was printed in makeOutputFolders, or an equal one was, so it is only recorded
        // here.
        if (!refusals[index].isEmpty()) {
            outcome.status = QStringLiteral("failed");
            outcome.error = refusals[index];
            ++failures;
            continue;
        }
        // From here on failure() called on this thread also stores its line in this outcome. The
        // guard is declared outside the try block, so the pointer is still set while the catch
        // block reports.
        failureOfThisWorker = &outcome.error;
        const auto noLongerThisInput = qScopeGuard([] { failureOfThisWorker = nullptr; });
        // Separate from status.clock, which starts later: this one also covers the checks made
        // before decoding.
        QElapsedTimer clock;
        clock.start();
        try {
            const bool done = convert(task, status, outcome);
            if (!done)
                ++failures;
            // convert sets the status itself only for a skipped file; otherwise it follows from
            // the result.
            if (outcome.status.isEmpty())
                outcome.status = done ? QStringLiteral("written") : QStringLiteral("failed");
            if (done)
                outcome.error.clear(); // remarks on a file written are not errors
            else if (cancel && outcome.error.isEmpty())
                outcome.error = QStringLiteral("interrupted");
            outcome.seconds = clock.elapsed() / 1000.0;
        } catch (const std::exception& error) {
            outcome.status = QStringLiteral("failed");
            // Out of memory anywhere in a file's work is that file's failure; the others go on.
            ++failures;
            const JoinFailure reason = JoinFailure::of(error);
            failure(QStringLiteral("Cannot convert %1: %2.")
                        .arg(QDir::toNativeSeparators(task.input), reason.reason));
            // An exception may have passed over showStopped, so the row is taken off the progress
            // line here. The lock comes after failure(), which takes the same mutex.
            std::lock_guard<std::mutex> lock(outputMutex);
            status.running = false;
        }
    }
}

// With no split the whole strip is the single piece, under the output's own name. Otherwise the
// pieces are numbered from 1.
std::vector<BatchRunner::Piece> BatchRunner::piecesOf(const ScanResult& result, const QString& output) const
{
    std::vector<Piece> pieces;
    if (options.splitBands <= 0) {
        pieces.push_back(Piece{output, result.strip, result.times});
        return pieces;
    }
    // Consecutive bands, at most --split of them a piece: the pieces joined are the strip.
    for (long long first = 0, number = 1; first < result.times.count(); first += options.splitBands, ++number) {
        // The end is exclusive and capped at the count: 10 bands split by 4 give 0 to 4, 4 to 8
        // and 8 to 10, the last piece being shorter.
        const long long end = std::min(result.times.count(), first + options.splitBands);
        pieces.push_back(PieceWriter::cut(result.strip, result.times, first, end, RunFiles::pieceName(output, number)));
    }
    return pieces;
}

// Returns true when the file is done or skipped. The outcome's outputs and counts are filled in
// only once the strips, the tables and the snapshot have all succeeded, so a failed file lists
// none, even if its picture is in place.
bool BatchRunner::convert(const CliOptions::Task& task, Status& status, Outcome& outcome)
{
    // Asked before outputsAreFree, which would otherwise turn down the very files that let this
    // input be skipped.
    if (options.skipExisting && RunFiles::alreadyDone(options, task)) {
        outcome.status = QStringLiteral("skipped");
        outcome.outputs = RunFiles::outputsOf(options, task);
        if (!options.quiet)
            printLine(stdout, QStringLiteral("%1: skipped, %2 is there").arg(QDir::toNativeSeparators(task.input),
                                                                            QDir::toNativeSeparators(outcome.outputs.constFirst())));
        return true;
    }
    if (!outputsAreFree(task))
        return false;
    if (options.video)
        return makeVideo(task, status, outcome);
    showStarted(status, QFileInfo(task.input).fileName());
    ScanRequest request = requestFor(task);
    if (!prepare(request, task)) {
        showStopped(status);
        return false;
    }
    // The request is moved into the scan and must not be used afterwards.
    const ScanResult result = Scan(std::move(request)).run(cancel, progressOf(status));
    showStopped(status);
    // After an interrupt the error is not printed; work() records "interrupted" if no other line
    // was stored.
    if (result.error) {
        if (!cancel)
            failure(result.error.message());
        return false;
    }
    sayWhatWasLeftOut(task, result);
    // Covers the whole strip, also when the picture is cut in pieces, whose own times go with each
    // piece.
    const std::string timesCsv = result.times.csv();
    std::vector<Piece> pieces;
    // The scan has already streamed the main strip to its file, so it is only announced, and
    // pieces holds just the further slits, if there are some.
    if (result.written)
        showWritten(task.output, result.size, result.framesUsed, result, result.otherSlits.empty(),
                    status.clock.elapsed() / 1000.0);
    else
        pieces = piecesOf(result, task.output);
    // The further slits' strips, made from the same frames.
    for (size_t k = 0; k < result.otherSlits.size(); ++k)
        pieces.push_back(Piece{task.otherSlitOutputs.at(static_cast<int>(k)), result.otherSlits[k].strip,
                               result.otherSlits[k].times});
    // The picture is kept whatever becomes of its times.
    if (!writePieces(task, result, pieces, status) || !writeTimesTables(task, result, timesCsv))
        return false;
    // Snapshot errors reach failure() from another thread during the scan and so are not stored in
    // the outcome. Repeating the last one here, on the worker's thread, records it and makes the
    // file count as failed.
    if (!result.lastSnapshotError.isEmpty()) {
        failure(result.lastSnapshotError);
        return false;
    }
    outcome.outputs = RunFiles::outputsOf(options, task);
    outcome.frames = result.framesUsed;
    outcome.bands = result.times.count();
    return true;
}

// The video counterpart of the scan in convert, entered after the same checks for skipping and
// free outputs. A table that cannot be written fails the file but leaves the video in place.
bool BatchRunner::makeVideo(const CliOptions::Task& task, Status& status, Outcome& outcome)
{
    showStarted(status, QFileInfo(task.input).fileName());
    SlitVideoSettings settings = *options.video;
    // An explicit limit is shared out as for strips. Without one the video job's own default is
    // divided by the workers, since memoryPerFile would start from the strip buffer's default.
    settings.memoryBudget = options.memoryLimit > 0 ? memoryPerFile()
                                                    : SlitVideoJob::defaultMemoryBudget() / std::max(1, workerCount);
    SlitVideoJob job(requestFor(task), settings);
    // The callback counts the file as in place, which run() compares with the number of tasks to
    // tell a late interrupt from one that cut work short.
    job.writeTo(task.output, mayReplace(), [this] { ++committedOutputs; });
    const SlitVideoResult result = job.run(cancel, progressOf(status));
    showStopped(status);
    if (result.error) {
        if (!cancel)
            failure(result.error.message());
        return false;
    }
    // A remark, not an error: failure() stores it in the outcome, and work() clears it once the
    // file is done.
    if (!result.note.isEmpty() && !options.quiet)
        failure(QStringLiteral("%1: %2.").arg(QDir::toNativeSeparators(task.input), result.note));
    if (!options.quiet) {
        std::lock_guard<std::mutex> lock(outputMutex);
        progressLine.print(stdout, QStringLiteral("%1: %2 frames of %3x%4 from %5 frames in %6 s")
                                       .arg(QDir::toNativeSeparators(task.output))
                                       .arg(result.framesWritten)
                                       .arg(result.size.width)
                                       .arg(result.size.height)
                                       .arg(result.framesTaken)
                                       .arg(status.clock.elapsed() / 1000.0, 0, 'f', 1));
    }
    if (!task.timesOutput.isEmpty() && !writeTable(task.timesOutput, result.timesCsv))
        return false;
    outcome.outputs = RunFiles::outputsOf(options, task);
    outcome.frames = result.framesTaken;
    return true;
}

// Looks at everything the task would write, before decoding starts, so a clash costs no work. The
// writers are given mayReplace() as well, for a file that turns up in the meantime.
bool BatchRunner::outputsAreFree(const CliOptions::Task& task)
{
    for (const QString& output : RunFiles::writtenFor(options, task))
        if (!mayReplace() && QFileInfo::exists(output)) {
            failure(QStringLiteral("%1: %2 already exists; --overwrite replaces it.")
                        .arg(task.input, QDir::toNativeSeparators(output)));
            return false;
        }
    return true;
}

void BatchRunner::showStarted(Status& status, const QString& name)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    status.name = name;
    // Negative means the share done is not known yet; drawProgress then shows neither a percentage
    // nor a time left.
    status.fraction = -1;
    status.frames = 0;
    status.clock.start();
    status.running = true;
}

// Fills in the request beyond what requestFor gave it. On false nothing has been decoded and
// convert only has to take the row off the progress line.
bool BatchRunner::prepare(ScanRequest& request, const CliOptions::Task& task)
{
    if (task.isSequence) {
        const std::vector<ImageSequence::Image> images = ImageSequence::ordered(task.images, options.orderByTime);
        if (images.empty()) {
            failure(ImageSequence::holdsNoImages(task.input));
            return false;
        }
        QStringList withoutExif;
        for (const ImageSequence::Image& image : images)
            if (!image.fromExif)
                withoutExif << QFileInfo(image.path).fileName();
        // Files without EXIF time matter only when the images are ordered by time. This is a
        // notice, so --quiet silences it and the conversion goes on.
        if (options.orderByTime && !withoutExif.isEmpty() && !options.quiet)
            failure(QStringLiteral("%1: %2 no EXIF time; the file's time is used: %3.")
                        .arg(QDir::toNativeSeparators(task.input),
                             withoutExif.size() == 1 ? QStringLiteral("1 image has")
                                                     : QStringLiteral("%1 images have").arg(withoutExif.size()),
                             namesList(withoutExif)));
        request.images = images;
    }
    if (options.part) {
        PartRecord record;
        // The input is read for the record before the scan, so one that cannot be read fails here.
        if (const Failure unread = record.readInput(task.input)) {
            failure(cannotOpenMessage(task.input, unread.message()));
            return false;
        }
        record.settings = options.settingsText;
        request.addPart(options.part->index, options.part->count, record);
    }
    if (!prepareLineScan(request, task))
        return false;
    for (const CliOptions::Slit& slit : options.otherSlits)
        request.addSlit(slit.slice, slit.centred);
    request.format = task.format;
    request.pieceBands = options.splitBands;
    request.maxLength = options.maxLength;
    request.memoryBudget = memoryPerFile();
    // A strip of rows that grows downward goes to its PNG or TIFF as it is made, unless it is
    // cut in pieces or gets a time scale, which need it whole.
    // With several slits the output is in place once the last slit's is.
    if (options.splitBands <= 0 && !options.ruler)
        request.stream = ScanRequest::Stream{task.output, task.format, mayReplace(),
                                             task.otherSlitOutputs.isEmpty()
                                                 ? std::function<void()>([this] { ++committedOutputs; })
                                                 : std::function<void()>()};
    return true;
}

bool BatchRunner::prepareLineScan(ScanRequest& request, const CliOptions::Task& task)
{
    request.speed = options.speed;
    if (options.snapshot) {
        SnapshotSettings snapshot = *options.snapshot;
        snapshot.path = task.snapshotOutput;
        // Told from the snapshot writer's thread: not this file's failure (that is this thread's).
        request.snapshots = ScanRequest::Snapshots{snapshot, [this](const QString& message) { failure(message); }};
    }
    // Given the cancel flag, so an interrupt can reach it while it works.
    const RaceZero zero = RaceZero::settle(options.zero, task.input, &cancel);
    // A zero asked for at the signal but not found fails the file too. If no error text came with
    // it, nothing is printed here.
    if (!zero.error.isEmpty() || (options.zero.atSignal && !zero.seconds)) {
        if (!zero.error.isEmpty())
            failure(zero.error);
        return false;
    }
    if (!options.quiet && !zero.found.isEmpty())
        printLine(stdout, zero.found);
    if (!options.quiet && !zero.warning.isEmpty())
        failure(zero.warning);
    if (zero.seconds)
        request.zero = zero.seconds;
    return true;
}

// These lines go through failure() for its printing, but do not fail the file: work() drops the
// stored text if the rest succeeds. Unreadable images and damaged frames are reported even with
// --quiet; only the note is silenced.
void BatchRunner::sayWhatWasLeftOut(const CliOptions::Task& task, const ScanResult& result)
{
    if (!result.note.isEmpty() && !options.quiet)
        failure(result.note);
    if (!result.unreadableImages.isEmpty())
        failure(QStringLiteral("%1: %2 unreadable image%3 skipped: %4.")
                    .arg(QDir::toNativeSeparators(task.input))
                    .arg(result.unreadableImages.size())
                    .arg(result.unreadableImages.size() == 1 ? QStringLiteral(" was") : QStringLiteral("s were"))
                    .arg(namesList(result.unreadableImages)));
    else if (result.damagedFrames > 0)
        failure(QStringLiteral("%1: %2 damaged frame%3 skipped.")
                    .arg(task.input)
                    .arg(result.damagedFrames)
                    .arg(result.damagedFrames == 1 ? QStringLiteral(" was") : QStringLiteral("s were")));
}

// Encodes the pieces, then reports on them in order from this thread. Encoders leave their errors
// in a slot instead of calling failure(), because the pointer to the outcome is set only on the
// worker's own thread.
bool BatchRunner::writePieces(const CliOptions::Task& task, const ScanResult& result,
                              const std::vector<Piece>& pieces, Status& status)
{
    if (!pieces.empty())
        showWriting(status, pieces.front().path, true);
    // Runs on each way out, so the row does not stay on the progress line as still being written.
    const auto writingEnded = qScopeGuard([&] { showWriting(status, QString(), false); });
    // The run counts a file's output as in place once its last piece is. The strips of several
    // slits are encoded side by side; the pieces of --split one after another.
    std::atomic<size_t> piecesIn{0};
    // Called from several encoder threads, hence the atomic counter: only the call that brings it
    // to the full count adds one to committedOutputs, so a file counts once however many pieces it
    // has.
    const auto pieceIn = [this, &piecesIn, count = pieces.size()] {
        if (++piecesIn == count)
            ++committedOutputs;
    };
    // Both vectors have their full size before the encoders start; each call touches only element
    // k, so no lock is needed.
    std::vector<QString> errors(pieces.size());
    std::vector<cv::Size> sizes(pieces.size());
    const auto write = [&](size_t k) {
        const Piece& piece = pieces[k];
        StripWriteOptions written;
        written.replaceExisting = mayReplace();
        written.timeScale = options.ruler;
        written.growthAxis = piece.strip.growthAxis();
        written.committed = pieceIn;
        if (result.part && !options.ruler) // a piece of --part carries its record before its band table
            written.timesText = result.part->withBandTimes(piece.times.csv());
        written.writtenSize = &sizes[k];
        errors[k] = writeStrip(piece.strip, piece.times, piece.path, task.format, written).message();
    };
    std::vector<std::thread> encoders;
    for (size_t k = 0; k < pieces.size(); ++k) {
        // The last piece is left to this thread, which would otherwise only wait: three strips
        // take two extra threads.
        if (!result.otherSlits.empty() && k + 1 < pieces.size()) {
            try {
                encoders.emplace_back(write, k);
                continue;
            } catch (const std::system_error&) {
                // no thread to be had: this one writes it
            }
        }
        write(k);
    }
    // Must come before errors and sizes are read, and before the locals used by the encoders go
    // away.
    for (std::thread& encoder : encoders)
        encoder.join();
    // Stops at the first piece that failed. Those before it have been announced; later ones may be
    // in place without a line of their own.
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (!errors[k].isEmpty()) {
            if (!cancel) // an interrupted write is the interrupt's, said once at the end
                failure(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(pieces[k].path), errors[k]));
            return false;
        }
        // A piece of a split strip is credited with its own bands, a whole strip with the frames
        // used. Only the last piece is marked as last, so the remark on frames too small appears
        // once.
        showWritten(pieces[k].path, sizes[k], options.splitBands <= 0 ? result.framesUsed : pieces[k].times.count(), result,
                    k + 1 == pieces.size(), status.clock.elapsed() / 1000.0);
    }
    return true;
}

// Gathers the tables asked for, then writes them in order; the first that fails ends it, and those
// already written stay.
bool BatchRunner::writeTimesTables(const CliOptions::Task& task, const ScanResult& result, const std::string& timesCsv)
{
    std::vector<std::pair<QString, std::string>> tables;
    if (!task.timesOutput.isEmpty())
        tables.emplace_back(task.timesOutput, timesCsv);
    if (!task.speedLogOutput.isEmpty() && result.speeds)
        tables.emplace_back(task.speedLogOutput, result.speeds->csv());
    // Bounded by both lists, so a slit without a table name or without a result is passed over.
    for (int k = 0; k < task.otherSlitTimesOutputs.size() && static_cast<size_t>(k) < result.otherSlits.size(); ++k)
        tables.emplace_back(task.otherSlitTimesOutputs.at(k), result.otherSlits[static_cast<size_t>(k)].times.csv());
    for (const auto& [path, table] : tables)
        if (!writeTable(path, table))
            return false;
    return true;
}

bool BatchRunner::writeTable(const QString& path, const std::string& table)
{
    const Failure error = writeTextFile(table, path, mayReplace());
    if (error)
        failure(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), error.message()));
    return !error;
}

// The callback holds a reference to the worker's row and may run on another thread, hence the lock
// against drawProgress reading the same fields.
std::function<void(const ScanProgress&)> BatchRunner::progressOf(Status& status)
{
    return [this, &status](const ScanProgress& progress) {
        std::lock_guard<std::mutex> lock(outputMutex);
        status.fraction = progress.fraction;
        status.frames = progress.framesUsed;
    };
}

void BatchRunner::showStopped(Status& status)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    status.running = false;
}

// Rounds down but gives at least 1: 8 cores for 3 workers are 2 each, 2 cores for 4 workers 1
// each. workerCount is the divisor here and must already be above zero.
int BatchRunner::decoderCores() const
{
    // Files decoded at once share the cores rather than fight over them.
    return std::max(1, MachineLimits::cores() / workerCount);
}

void BatchRunner::showWriting(Status& status, const QString& path, bool writing)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    if (writing) {
        status.name = QFileInfo(path).fileName();
        status.writeClock.start();
    }
    // Sets running as well, since showStopped cleared it when the scan ended and drawProgress
    // passes over rows that are not running.
    status.writing = status.running = writing;
}

void BatchRunner::showWritten(const QString& path, cv::Size size, long long frames, const ScanResult& result,
                              bool last, double seconds)
{
    if (options.quiet)
        return;
    std::lock_guard<std::mutex> lock(outputMutex);
    QString line = QStringLiteral("%1: %2x%3 pixels from %4 frames in %5 s")
                       .arg(QDir::toNativeSeparators(path))
                       .arg(size.width)
                       .arg(size.height)
                       .arg(frames)
                       .arg(seconds, 0, 'f', 1);
    // The step is mentioned only when a maximum length was set, as that is when it was not simply
    // the one asked for.
    if (result.step > 1 && options.maxLength > 0)
        line += QStringLiteral(" (--step %1 chosen)").arg(result.step);
    if (result.framesWithoutBand > 0 && last)
        line += QStringLiteral(" (%1 frame%2 too small for the band gave none)")
                    .arg(result.framesWithoutBand)
                    .arg(result.framesWithoutBand == 1 ? "" : "s");
    progressLine.print(stdout, line);
}

// Prints even with --quiet, so callers test that themselves for mere notices. A later line
// replaces the stored one, so the outcome keeps the last. The store needs no lock, as the slot
// belongs to this thread's current task; other threads have a null pointer and only print.
void BatchRunner::failure(const QString& line)
{
    if (failureOfThisWorker)
        *failureOfThisWorker = line;
    std::lock_guard<std::mutex> lock(outputMutex);
    progressLine.print(stderr, line);
}

// Reads the status rows without locking, so the caller must hold outputMutex, as convertAll does.
void BatchRunner::drawProgress()
{
    if (!progressLine.isShown())
        return;
    QStringList parts;
    for (const Status& status : statuses) {
        if (!status.running)
            continue;
        const double seconds = status.clock.elapsed() / 1000.0;
        QString part = status.name;
        if (status.writing) {
            // Encoding a large picture takes a while after its last frame: it is said, not silent.
            parts << part + QStringLiteral(" · writing · %1").arg(clockText(status.writeClock.elapsed() / 1000.0));
            continue;
        }
        if (status.fraction >= 0)
            part += QStringLiteral(" %1 %").arg(static_cast<int>(status.fraction * 100));
        if (seconds > 0)
            part += QStringLiteral(" · %1 fps").arg(static_cast<int>(status.frames / seconds));
        // The time left assumes a steady pace: a quarter done after 30 s gives 30 × 0.75 / 0.25 =
        // 90 s. Below one percent it would be wild, and at zero a division by zero, so it is left
        // out.
        if (status.fraction > 0.01)
            part += QStringLiteral(" · %1 left").arg(clockText(seconds * (1 - status.fraction) / status.fraction));
        parts << part;
    }
    progressLine.draw(parts.join(QStringLiteral("   ")));
}
