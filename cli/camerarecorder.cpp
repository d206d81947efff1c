/*
 * Runs one recording from a live camera for the command line, from the checks made before the
 * camera is opened to the exit status. Pictures pass from the CameraCapture through CameraFrames
 * into a Scan, whose sink joins the bands to the Recording; the tick given to CameraFrames also
 * does the timed work and decides when the run ends. Only after record() has returned and the
 * capture has ended does writeRecording() write what is left. Printing from the recording's
 * callbacks and from the run itself shares progressLine under outputMutex.
 */
#include "camerarecorder.h"

#include "signalwatch.h"
#include "record/cameracapture.h"
#include "record/cameraframes.h"
#include "run/recordingsink.h"
#include "run/scan.h"
#include "source/cameradevices.h"
#include "time/clocktext.h"
#include "time/timescale.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace {
QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Numbers are grouped in the English way whatever the system's locale: 1 gives "1 frame", 1234
// gives "1,234 frames" and 0 takes the plural. The words may carry a verb, as in "frame was" and
// "frames were".
QString plural(long long count, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(QLocale(QLocale::English).toString(count), QLatin1String(count == 1 ? one : many));
}
} // namespace

// The camera must be set and the task list must not be empty, as both are dereferenced here.
// `camera` and `task` refer into this object's own `options`, so `options` has to stay declared
// before them and must not be reassigned. The callbacks hold `this`, which stays valid because the
// object can be neither copied nor moved.
CameraRecorder::CameraRecorder(CliOptions givenOptions, CameraOpener opener)
    : options(std::move(givenOptions)), open(std::move(opener)), camera(*options.camera),
      task(options.tasks.constFirst()), slice(options.slice),
      recording(Recording::Events{
          [this](const Recording::AutosaveFailure& failure) { onAutosaveFailed(failure); },
          [this](const QString& path, long long bands, const QString& error, bool kept) {
              onPieceWritten(path, bands, error, kept);
          }})
{
}

CameraRecorder::~CameraRecorder() = default;

CameraOpener CameraRecorder::moduleOpener()
{
    return [](const CameraRequest& request) -> std::unique_ptr<LiveCamera> {
        // The camera module lies beside this one, installed or in the build tree.
        Dl_info self {};
        // dladdr names the binary that contains this very function, so the folder is found
        // wherever the program was started from.
        if (dladdr(reinterpret_cast<void*>(&CameraRecorder::moduleOpener), &self) == 0 || !self.dli_fname)
            return nullptr;
        const std::string folder = QFileInfo(QFile::decodeName(self.dli_fname)).absolutePath().toStdString();
        // Being static, the handle is asked for once in the process and is never closed here: the
        // code of the cameras handed out, their destructors included, lives in the module.
        // RTLD_NOW resolves its functions at loading, so one that is missing shows up here and not
        // in the middle of a recording.
        static void* module = dlopen((folder + "/" VARNEL_CLI_CAMERA_MODULE_NAME).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            std::fprintf(stderr, "varnel-cli: the camera module cannot be loaded: %s\n", dlerror());
            return nullptr;
        }
        using Opener = LiveCamera* (*)(const char*, int, int, double);
        // The cast checks nothing: the name and the parameter list must match the extern "C"
        // function in cameramodule.cpp, and a change to one needs the same change to the other.
        const auto openCamera = reinterpret_cast<Opener>(dlsym(module, "varnelOpenCamera"));
        if (!openCamera)
            return nullptr;
        // The module releases its pointer, and ownership is taken up here. A null result becomes
        // an empty pointer, which run() reports as a camera that cannot be opened.
        return std::unique_ptr<LiveCamera>(openCamera(request.device.c_str(), request.width, request.height, request.fps));
    };
}

bool CameraRecorder::canStart()
{
    // Said before a night of recording, not after.
    const QString device = camera.device;
    // A device that reads as a whole number, such as "0", is an index and skips the check of the
    // device path; "/dev/video0" goes through it.
    bool isIndex = false;
    device.toInt(&isIndex);
    if (!isIndex) {
        const QString problem = cameraDeviceProblem(device);
        if (!problem.isEmpty()) {
            say(stderr, QStringLiteral("Cannot open the camera %1: %2.").arg(native(device), problem));
            return false;
        }
    }
    const bool splitting = camera.splitSeconds > 0;
    for (const QString& output : {task.output, task.timesOutput, task.snapshotOutput}) {
        if (output.isEmpty())
            continue;
        if (const QString problem = makeOutputFolder(output); !problem.isEmpty()) {
            say(stderr, QStringLiteral("Cannot write %1: %2.").arg(native(output), problem));
            return false;
        }
        // With splitting, task.output is handed to setRollingPieces() along with the overwrite
        // option, so a file of exactly that name does not stop the start. The times table and the
        // snapshot are still refused when they exist.
        if (!options.overwrite && !(splitting && output == task.output) && QFileInfo::exists(output)) {
            say(stderr, QStringLiteral("%1 already exists; --overwrite replaces it.").arg(native(output)));
            return false;
        }
    }
    return true;
}

int CameraRecorder::run()
{
    // Before the camera is opened: its threads, too, leave Ctrl-C and SIGTERM to the watch.
    const SignalWatch signals([this] {
        // The flag is set before the wake, so the woken thread finds it in its next tick. A signal
        // that comes before `capturing` is set needs no wake, since the first tick sees the flag.
        interrupted = true;
        std::lock_guard<std::mutex> lock(captureMutex);
        if (capturing)
            capturing->wake();
    });
    const QString device = camera.device;
    if (!canStart())
        return 1;
    const bool splitting = camera.splitSeconds > 0;
    std::unique_ptr<LiveCamera> live = open(CameraRequest{device.toStdString(), camera.width, camera.height, camera.fps});
    if (!live) {
        say(stderr, QStringLiteral("Cannot open the camera %1: %2.").arg(native(device), cameraOpenFailure(device)));
        return 1;
    }
    recording.composer().strip().setMemoryBudget(options.memoryLimit > 0 ? options.memoryLimit
                                                                          : StripBuffer::defaultMemoryBudget());
    recording.setAutosaveFolder(RecoveryLog::defaultFolder());
    if (options.snapshot)
        recording.setSnapshots(*options.snapshot, [this](const QString& message) { say(stderr, message); });
    if (splitting)
        recording.setRollingPieces(task.output, task.format, camera.splitSeconds, Recording::PieceMode::StartAfresh,
                                   options.overwrite);
    progressLine = ProgressLine(!options.quiet);

    CameraCapture capture(CameraCapture::alreadyOpen(std::move(live)), {}, nullptr, silenceLimitMs);
    {
        std::lock_guard<std::mutex> lock(captureMutex);
        capturing = &capture;
    }
    record(capture);
    {
        // Cleared under the lock before `capture` goes out of scope, so a late signal cannot wake
        // a capture that is already destroyed.
        std::lock_guard<std::mutex> lock(captureMutex);
        capturing = nullptr;
    }
    capture.end();
    // Replaces the count taken by the last tick, which may be out of date by now.
    dropped = capture.droppedFrames();
    // The last snapshot: the strip as it ends.
    const QString lastSnapshot = recording.finishSnapshots();
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        progressLine.clear();
    }
    if (capture.wasLost())
        say(stderr, QStringLiteral("The camera %1 stopped sending pictures; the recording ends.").arg(native(device)));
    // With no band joined, the cause is worked out from what did arrive. For rows in a 640x480
    // picture the extent is 480: a slice at 500 lies outside, while one at 100 with speed
    // correction means that nothing moved. Returning here skips writeRecording(), and with it
    // dropLog().
    if (frames == 0) { // whether or not it comes in pieces
        const int extent = slice.direction == Direction::Rows ? pictureSize.height : pictureSize.width;
        if (pictures == 0)
            say(stderr, QStringLiteral("No picture came from the camera %1; nothing was written.").arg(native(device)));
        else if (options.speed && (options.centred || slice.position < extent))
            say(stderr, QStringLiteral("Nothing moved across the slit in the pictures of the camera %1, so speed correction "
                                       "gave no band; nothing was written.").arg(native(device)));
        else
            say(stderr, QStringLiteral("The band lies outside the camera's %1x%2 picture; nothing was written.")
                            .arg(pictureSize.width)
                            .arg(pictureSize.height));
        return 1;
    }
    const bool written = writeRecording();
    if (dropped > 0 && !options.quiet)
        say(stderr, QStringLiteral("%1 dropped: the band path could not keep up with the camera.")
                        .arg(plural(dropped, "frame was", "frames were")));
    if (!lastSnapshot.isEmpty())
        say(stderr, lastSnapshot);
    // Dropped frames are reported but do not change the status, nor does an interruption. A lost
    // camera, a failed last snapshot or a strip that could not grow gives 1 even when the file was
    // written.
    return written && lastSnapshot.isEmpty() && !capture.wasLost() && !cannotGrow ? 0 : 1;
}

void CameraRecorder::record(CameraCapture& capture)
{
    clock.start();
    qint64 lastFlush = 0;
    // Far enough back that the first tick draws at once; the first flush of the log waits a full
    // interval.
    qint64 lastProgress = -1000;
    const auto durationReached = [&] {
        return camera.durationSeconds > 0 && clock.elapsed() >= std::llround(camera.durationSeconds * 1000);
    };
    // Before every wait for a picture: the log and the progress line when they are due, and how
    // long the wait may last. A picture, or the moment the log, the progress line or the end is
    // due: nothing else wakes this thread (a signal wakes it at once).
    const auto tick = [&]() -> std::optional<std::chrono::milliseconds> {
        if (clock.elapsed() - lastFlush >= Recording::autosaveIntervalMs) {
            lastFlush = clock.elapsed();
            recording.flushLog();
        }
        if (clock.elapsed() - lastProgress >= 250) {
            lastProgress = clock.elapsed();
            dropped = capture.droppedFrames();
            drawProgress();
        }
        // Returning nothing ends the frames and so the Scan, whose own cancel flag is never set.
        if (interrupted || durationReached())
            return std::nullopt;
        // The nearest deadline wins. With the line drawn at 1000 ms, a duration of 1.2 s and the
        // flush further off, a tick at 1100 ms waits until 1200, not 1250. A hidden progress line
        // sets no deadline, so it causes no wakes.
        qint64 due = lastFlush + Recording::autosaveIntervalMs;
        if (progressLine.isShown())
            due = std::min(due, lastProgress + 250);
        if (camera.durationSeconds > 0)
            due = std::min<qint64>(due, std::llround(camera.durationSeconds * 1000));
        // At least 1 ms, as the deadline may have passed since it was worked out.
        return std::chrono::milliseconds(std::max<qint64>(1, due - clock.elapsed()));
    };
    // Shared with the request, which is moved into the Scan, so that the counts can still be read
    // afterwards. This local hides the member `pictures`, hence the `this->` below.
    const auto pictures = std::make_shared<CameraFrames>(capture, tick);
    RecordingSink sink(recording);
    ScanRequest request;
    request.path = camera.device;
    request.source = pictures;
    request.slice = slice;
    request.centred = options.centred;
    request.speed = options.speed;
    request.bands = &sink;
    const std::atomic<bool> neverCancelled{false}; // the camera's frames end the run
    // Why nothing was recorded is told in the camera's words (run()), from what the pictures and
    // the sink say, rather than in a file's.
    Scan(std::move(request)).run(neverCancelled, [&](const ScanProgress& progress) { frames = progress.framesUsed; });
    this->pictures = pictures->framesRead();
    pictureSize = pictures->lastSize();
    if (sink.failure()) {
        say(stderr, QStringLiteral("The strip cannot grow: %1. The recording ends; the strip so far is written.")
                        .arg(sink.failure()->reason));
        // Affects only the exit status: run() still goes on to write the strip.
        cannotGrow = true;
    }
}

bool CameraRecorder::writeRecording()
{
    bool written = true;
    if (camera.splitSeconds > 0) {
        recording.endPiece();
        // onPieceWritten() counts the failures, so the count is complete only once every piece has
        // been waited for.
        recording.waitForPieces();
        written = failures == 0;
    } else {
        written = writeWhole();
    }
    if (written)
        recording.dropLog(); // the recording is in its files: a clean end leaves no log
    return written;
}

// A failure here is only told: it does not count in `failures`, so it does not by itself change
// the exit status.
void CameraRecorder::onAutosaveFailed(const Recording::AutosaveFailure& failure)
{
    if (failure.fileBegun)
        say(stderr, QStringLiteral("Cannot keep the recording in %1: %2. Recording goes on; the strip is kept until it is "
                                   "written.")
                        .arg(failure.where, failure.reason));
    else
        say(stderr, QStringLiteral("Cannot keep the recording for recovery: %1. Recording goes on.").arg(failure.reason));
}

void CameraRecorder::onPieceWritten(const QString& path, long long bands, const QString& error, bool keptForRecovery)
{
    // Prints through progressLine directly, because say() would lock the same non-recursive mutex
    // a second time.
    std::lock_guard<std::mutex> lock(outputMutex);
    if (!error.isEmpty()) {
        ++failures;
        progressLine.print(stderr, QStringLiteral("Cannot write %1: %2%3")
                                       .arg(native(path), error,
                                            keptForRecovery ? QStringLiteral("; it is kept for varnel-cli --recover.")
                                                            : QString()));
        return;
    }
    if (!options.quiet)
        progressLine.print(stdout, QStringLiteral("%1: %2").arg(native(path), plural(bands, "band", "bands")));
}

bool CameraRecorder::writeWhole()
{
    // The last flush in record() may be almost an interval old; this one brings the log up to the
    // end of the strip before a write that may fail.
    recording.flushLog();
    const StripComposer& composer = recording.composer();
    const StripSnapshot strip = composer.strip().snapshot();
    cv::Size size;
    StripWriteOptions written;
    written.replaceExisting = options.overwrite;
    written.timeScale = options.ruler;
    written.growthAxis = strip.growthAxis();
    written.writtenSize = &size;
    const Failure error = writeStrip(strip, composer.times(), task.output, task.format, written);
    const QString kept = recording.recoveryPath().isEmpty() ? QString()
                                                            : QStringLiteral(" The recording is kept for varnel-cli --recover.");
    if (error) {
        say(stderr, QStringLiteral("Cannot write %1: %2.%3").arg(native(task.output), error.message(), kept));
        return false;
    }
    // The strip is already in place here. A table that cannot be written still returns false, so
    // writeRecording() keeps the log.
    if (!task.timesOutput.isEmpty()) {
        const Failure timesError = writeTextFile(composer.times().csv(), task.timesOutput, options.overwrite);
        if (timesError) {
            say(stderr, QStringLiteral("Cannot write %1: %2.%3").arg(native(task.timesOutput), timesError.message(), kept));
            return false;
        }
    }
    // The clock has run since record() began, so the time shown includes writing the files.
    if (!options.quiet)
        say(stdout, QStringLiteral("%1: %2x%3 pixels from %4 in %5")
                        .arg(native(task.output))
                        .arg(size.width)
                        .arg(size.height)
                        .arg(plural(frames, "frame", "frames"), clockText(clock.elapsed() / 1000.0)));
    return true;
}

// Also reached from the recording's callbacks, hence the lock; a caller must not already hold
// outputMutex.
void CameraRecorder::say(std::FILE* stream, const QString& line)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    progressLine.print(stream, line);
}

void CameraRecorder::drawProgress()
{
    if (!progressLine.isShown())
        return;
    std::lock_guard<std::mutex> lock(outputMutex);
    QString line = QStringLiteral("camera %1 · recording %2 · %3").arg(native(camera.device), clockText(clock.elapsed() / 1000.0),
                                                                 plural(frames, "frame", "frames"));
    if (const long long lost = dropped; lost > 0)
        line += QStringLiteral(" · %1 dropped").arg(QLocale(QLocale::English).toString(lost));
    progressLine.draw(line);
}
