#include "camerarecorder.h"

#include "stopsignal.h"

#include "cameradevices.h"
#include "clocktext.h"
#include "interruption.h"
#include "timescale.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

namespace {
QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QDateTime localTimeOf(double clockSeconds)
{
    return QDateTime::fromMSecsSinceEpoch(std::llround(clockSeconds * 1000));
}

QString plural(long long count, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(QLocale(QLocale::English).toString(count), QLatin1String(count == 1 ? one : many));
}
} // namespace

CameraRecorder::CameraRecorder(CliOptions givenOptions, CameraOpener opener)
    : options(std::move(givenOptions)), open(std::move(opener)), camera(*options.camera),
      task(options.tasks.constFirst()), slice(options.slice)
{
}

CameraRecorder::~CameraRecorder()
{
    pieces.reset(); // its thread reports to this object: joined first
}

CameraOpener CameraRecorder::moduleOpener()
{
    return [](const CameraRequest& request) -> std::unique_ptr<LiveCamera> {
        // The camera module lies beside this one, installed or in the build tree.
        Dl_info self {};
        if (dladdr(reinterpret_cast<void*>(&CameraRecorder::moduleOpener), &self) == 0 || !self.dli_fname)
            return nullptr;
        const std::string folder = QFileInfo(QFile::decodeName(self.dli_fname)).absolutePath().toStdString();
        static void* module = dlopen((folder + "/" VARNEL_CLI_CAMERA_MODULE_NAME).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            std::fprintf(stderr, "varnel-cli: the camera module cannot be loaded: %s\n", dlerror());
            return nullptr;
        }
        using Opener = LiveCamera* (*)(const char*, int, int, double);
        const auto openCamera = reinterpret_cast<Opener>(dlsym(module, "varnelOpenCamera"));
        if (!openCamera)
            return nullptr;
        return std::unique_ptr<LiveCamera>(openCamera(request.device.c_str(), request.width, request.height, request.fps));
    };
}

int CameraRecorder::run()
{
    const QString device = camera.device;
    bool isIndex = false;
    device.toInt(&isIndex);
    if (!isIndex) {
        const QString problem = cameraDeviceProblem(device);
        if (!problem.isEmpty()) {
            say(stderr, QStringLiteral("Cannot open the camera %1: %2.").arg(native(device), problem));
            return 1;
        }
    }
    // Said before a night of recording, not after.
    const bool splitting = camera.splitSeconds > 0;
    for (const QString& output : {task.output, task.timesOutput}) {
        if (output.isEmpty())
            continue;
        if (const QString problem = outputFolderProblem(output); !problem.isEmpty()) {
            say(stderr, QStringLiteral("Cannot write %1: %2.").arg(native(output), problem));
            return 1;
        }
        if (!options.overwrite && !(splitting && output == task.output) && QFileInfo::exists(output)) {
            say(stderr, QStringLiteral("%1 already exists; --overwrite replaces it.").arg(native(output)));
            return 1;
        }
    }

    std::unique_ptr<LiveCamera> live = open(CameraRequest{device.toStdString(), camera.width, camera.height, camera.fps});
    if (!live) {
        say(stderr, QStringLiteral("Cannot open the camera %1: %2.").arg(native(device), cameraOpenFailure(device)));
        return 1;
    }
    catchInterruptions();
    composer.strip().setMemoryBudget(options.memoryLimit > 0 ? options.memoryLimit : StripBuffer::defaultMemoryBudget());
    if (splitting)
        pieces = std::make_unique<PieceWriter>(options.overwrite,
                                               [this](const QString& path, long long bands, const QString& error) {
                                                   onPieceWritten(path, bands, error);
                                               });
    progressLine = ProgressLine(!options.quiet);

    // The grabbing thread: joined below, before the camera and the queue go.
    FrameQueue queue;
    StopSignal stopGrabbing;
    std::atomic<bool> grabbingEnded{false};
    std::atomic<bool> cameraLost{false};
    std::thread grabber([&] {
        using Clock = std::chrono::steady_clock;
        auto lastPicture = Clock::now();
        while (!stopGrabbing.stopped()) {
            cv::Mat picture;
            if (!live->grab(picture)) {
                if (Clock::now() - lastPicture > std::chrono::milliseconds(silenceLimitMs)) {
                    cameraLost = true;
                    break;
                }
                stopGrabbing.waitFor(std::chrono::milliseconds(5)); // no picture yet: try again soon
                continue;
            }
            lastPicture = Clock::now();
            if (queue.tryPut(FrameRecord{picture, FrameRecord::clockNow()}) >= 0)
                ++dropped;
        }
        grabbingEnded = true;
        queue.wake();
    });

    clock.start();
    qint64 lastFlush = 0;
    qint64 lastProgress = -1000;
    const auto durationReached = [&] {
        return camera.durationSeconds > 0 && clock.elapsed() >= std::llround(camera.durationSeconds * 1000);
    };
    while (!wasInterrupted() && !durationReached() && !cannotGrow) {
        FrameRecord record;
        // A picture, or a moment for the log, the progress line and the end to be looked at.
        if (queue.waitGet(record, std::chrono::milliseconds(50)))
            joinFrame(record);
        else if (grabbingEnded)
            break;
        if (clock.elapsed() - lastFlush >= autosaveIntervalMs) {
            lastFlush = clock.elapsed();
            flushLog();
        }
        if (clock.elapsed() - lastProgress >= 250) {
            lastProgress = clock.elapsed();
            drawProgress();
        }
    }
    stopGrabbing.stop();
    grabber.join();
    live.reset();
    // Pictures grabbed before the end are the recording's too.
    for (FrameRecord record; !cannotGrow && queue.tryGet(record);)
        joinFrame(record);
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        progressLine.clear();
    }
    if (cameraLost)
        say(stderr, QStringLiteral("The camera %1 stopped sending pictures; the recording ends.").arg(native(device)));

    bool written = true;
    if (frames == 0) { // whether or not it comes in pieces
        say(stderr, framesWithoutBand > 0
                        ? QStringLiteral("The band lies outside the camera's %1x%2 picture; nothing was written.")
                              .arg(pictureSize.width)
                              .arg(pictureSize.height)
                        : QStringLiteral("No picture came from the camera %1; nothing was written.").arg(native(device)));
        return 1;
    }
    if (splitting) {
        if (!composer.times().isEmpty())
            cutPiece();
        pieces->waitUntilWritten();
    } else {
        written = writeWhole();
    }
    if (abandonedLog && written && failures == 0)
        abandonedLog->remove(); // the recording is in its files: a clean end leaves no log
    if (dropped > 0 && !options.quiet)
        say(stderr, QStringLiteral("%1 dropped: the band path could not keep up with the camera.")
                        .arg(plural(dropped, "frame was", "frames were")));
    return written && failures == 0 && !cameraLost && !cannotGrow ? 0 : 1;
}

void CameraRecorder::joinFrame(FrameRecord& record)
{
    if (options.centred && frames == 0 && composer.times().isEmpty())
        slice.position = slice.centredIn(slice.direction == Direction::Rows ? record.img.rows : record.img.cols);
    // A piece ends at the first band a whole piece's time after its first.
    if (pieces && !composer.times().isEmpty() && record.capturedAt - pieceStart >= camera.splitSeconds)
        cutPiece();
    const BandOrigin origin{frames, record.capturedAt, false, true};
    try {
        if (!composer.addBand(record.img, slice, origin)) {
            ++framesWithoutBand;
            pictureSize = record.img.size();
            return;
        }
    } catch (const std::exception& error) {
        const JoinFailure failure = StripComposer::describe(error);
        say(stderr, QStringLiteral("The strip cannot grow: %1. The recording ends; the strip so far is written.")
                        .arg(failure.reason));
        cannotGrow = true;
        return;
    }
    if (composer.times().count() == 1)
        pieceStart = record.capturedAt;
    ++frames;
    logBand();
}

void CameraRecorder::logBand()
{
    if (!autosave)
        return;
    QElapsedTimer spent;
    spent.start();
    const auto count = qScopeGuard([&] { autosaveClock += spent.nsecsElapsed(); });
    try {
        if (!log) {
            const StripBuffer& strip = composer.strip();
            log = std::make_unique<RecoveryLog>(RecoveryLog::defaultFolder(), localTimeOf(pieceStart), strip.growthAxis(),
                                                strip.crossExtent());
            log->addAll(composer);
        } else {
            log->add(composer, slice.atFront() ? 0 : composer.times().count() - 1, slice.atFront());
        }
    } catch (const std::exception& error) {
        autosave = false;
        log.reset();
        say(stderr, QStringLiteral("Cannot keep the recording for recovery: %1. Recording goes on.")
                        .arg(QString::fromLocal8Bit(error.what())));
    }
}

void CameraRecorder::flushLog()
{
    QElapsedTimer spent;
    spent.start();
    const bool flushed = !log || log->flush();
    autosaveClock += spent.nsecsElapsed();
    if (flushed)
        return;
    autosave = false;
    say(stderr, QStringLiteral("Cannot keep the recording in %1: %2. Recording goes on; the strip is kept until it is "
                               "written.")
                    .arg(native(log->path()), log->errorString()));
    // What reached the file is kept until the strip is safe: a crash before then still leaves it.
    abandonedLog = std::move(log);
}

void CameraRecorder::cutPiece()
{
    flushLog();
    PieceWriter::Piece piece = PieceWriter::cut(composer.strip().snapshot(), composer.times(), 0,
                                                composer.times().count(),
                                                PieceWriter::nameFor(task.output, localTimeOf(pieceStart)));
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        logsOfPiecesInWriting[piece.path] = std::move(log);
    }
    pieces->write(std::move(piece), task.format);
    // The next piece starts empty, its bands fitted as the first piece's were.
    const int cross = composer.strip().crossExtent();
    composer.clear();
    composer.fitBandsTo(cross);
}

void CameraRecorder::onPieceWritten(const QString& path, long long bands, const QString& error)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    std::unique_ptr<RecoveryLog> pieceLog = std::move(logsOfPiecesInWriting[path]);
    logsOfPiecesInWriting.erase(path);
    if (!error.isEmpty()) {
        ++failures;
        progressLine.print(stderr, QStringLiteral("Cannot write %1: %2%3")
                                       .arg(native(path), error,
                                            pieceLog ? QStringLiteral("; it is kept for varnel-cli --recover.") : QString()));
        return;
    }
    if (pieceLog)
        pieceLog->remove();
    if (!options.quiet)
        progressLine.print(stdout, QStringLiteral("%1: %2").arg(native(path), plural(bands, "band", "bands")));
}

bool CameraRecorder::writeWhole()
{
    flushLog();
    const StripSnapshot strip = composer.strip().snapshot();
    cv::Size size = strip.size();
    const QString error = options.ruler
                              ? writeWithTimeScale(strip, composer.times(), task.output, task.format, options.overwrite, {}, &size)
                              : writeStrip(strip, task.output, task.format, options.overwrite, {}, composer.times().csv());
    const QString kept = log ? QStringLiteral(" The recording is kept for varnel-cli --recover.") : QString();
    if (!error.isEmpty()) {
        say(stderr, QStringLiteral("Cannot write %1: %2.%3").arg(native(task.output), error, kept));
        return false;
    }
    if (!task.timesOutput.isEmpty()) {
        const QString timesError = writeTextFile(composer.times().csv(), task.timesOutput, options.overwrite);
        if (!timesError.isEmpty()) {
            say(stderr, QStringLiteral("Cannot write %1: %2.%3").arg(native(task.timesOutput), timesError, kept));
            return false;
        }
    }
    if (log)
        log->remove();
    log.reset();
    if (!options.quiet)
        say(stdout, QStringLiteral("%1: %2x%3 pixels from %4 in %5")
                        .arg(native(task.output))
                        .arg(size.width)
                        .arg(size.height)
                        .arg(plural(frames, "frame", "frames"), clockText(clock.elapsed() / 1000.0)));
    return true;
}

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
