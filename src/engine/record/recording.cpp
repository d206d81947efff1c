/*
 * Joins bands to a strip and keeps a recovery log, snapshots and rolling pieces in step with it.
 * Both addBand() forms lead to join(), straight or through the speed corrector; join() closes a
 * finished piece before the band goes in, then logs the band and offers the strip to the
 * snapshots. Pieces are cut from the strip and handed to a writer that reports back through
 * onPieceWritten() on its own thread; the map of logs under piecesMutex is shared with it. A
 * failing log stops autosave, not the recording.
 */
#include "record/recording.h"

#include "band/bgrframe.h"
#include "band/picturebandsource.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cmath>

namespace {
// Rounded, not cut off: 1.005 s times 1000 is 1004.9999999999999 in a double, which a cast would
// turn into 1004 ms instead of 1005.
QDateTime localTimeOf(double clockSeconds)
{
    return QDateTime::fromMSecsSinceEpoch(std::llround(clockSeconds * 1000));
}
} // namespace

Recording::Recording(Events events) : events(std::move(events)) {}

Recording::~Recording()
{
    pieceWriter.reset(); // pieces under way are written; its thread reports to this object
}

Recording::Joined Recording::addBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    if (speed)
        return joinCorrected(&frame, slice, origin);
    return join(frame, slice, origin);
}

Recording::Joined Recording::addBand(const cv::Mat& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    if (speed) {
        PictureBandSource source(toBgrFrame(frame));
        return joinCorrected(&source, slice, origin);
    }
    return join(frame, slice, origin);
}

void Recording::setSpeedCorrection(const std::optional<SpeedCorrection>& correction)
{
    // Bands the old corrector still holds are joined before it is replaced, or they would be lost
    // with it.
    if (speed)
        endOfFrames();
    speed = correction ? std::make_unique<SpeedCorrector>(*correction) : nullptr;
}

Recording::Joined Recording::endOfFrames()
{
    return speed ? joinCorrected(nullptr, SliceSettings(), BandOrigin()) : Joined();
}

// A null frame means the end of the frames and drains the corrector; an empty picture is passed
// over, which leaves `ready` empty and the result without a band.
Recording::Joined Recording::joinCorrected(BandSource* frame, const SliceSettings& slice, const BandOrigin& origin)
{
    std::vector<CorrectedBand> ready;
    try {
        if (frame && frame->size().area() > 0)
            speed->take(*frame, slice, origin, ready);
        else if (!frame)
            speed->finish(ready);
    } catch (const std::exception& error) {
        Joined failed;
        failed.failure = JoinFailure::of(error);
        return failed;
    }
    // The bands settled by this frame, as one: the lines they add, at the front when any was.
    Joined all;
    for (const CorrectedBand& band : ready) {
        PictureBandSource picture(band.picture, band.rgb);
        const Joined one = join(picture, band.slice, band.origin);
        if (one.failure)
            return one;
        all.band = all.band || one.band;
        all.lines += one.lines;
        all.atFront = all.atFront || one.atFront;
    }
    return all;
}

template <typename Frame>
Recording::Joined Recording::join(Frame& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    const StripBuffer& buffer = strip.strip();
    // Checked before the band joins, so that it opens the next piece: with pieces of 3600 s and
    // one begun at 1000, the band at 4599 still belongs to it and the band at 4600 ends it.
    if (rolling.bands > 0 && (slice.axis() != rolling.axis || slice.atFront() != rolling.atFront ||
                              (origin.clock && origin.seconds - rolling.start >= rolling.seconds)))
        endPiece();
    // Worked out after endPiece(), which may have emptied the strip. A change of axis counts as a
    // new strip too, so its length is counted from 0.
    const bool restarts = buffer.isEmpty() || buffer.growthAxis() != slice.axis();
    const auto length = [&] { return buffer.growthAxis() == 0 ? buffer.rows() : buffer.cols(); };
    const int before = restarts ? 0 : length();
    Joined joined;
    try {
        if (!strip.addBand(frame, slice, origin))
            return joined;
    } catch (const std::exception& error) {
        joined.failure = JoinFailure::of(error);
        return joined;
    }
    // Not after endPiece() emptied the strip: dropLog() also deletes the abandoned logs, and these
    // may hold bands of a piece still being written.
    if (restarts && !emptiedForPiece)
        dropLog(); // a new strip, a new log
    emptiedForPiece = false;
    if (!rolling.output.isEmpty() && origin.clock) {
        if (rolling.bands == 0) {
            rolling.start = origin.seconds;
            rolling.atFront = slice.atFront();
            rolling.axis = slice.axis();
        }
        ++rolling.bands;
    }
    logBand(slice.atFront(), origin);
    if (snapshots)
        snapshots->offer(strip);
    joined.band = true;
    joined.lines = length() - before;
    joined.atFront = slice.atFront() || restarts;
    return joined;
}

void Recording::setSnapshots(const std::optional<SnapshotSettings>& settings, std::function<void(const QString&)> failed)
{
    if (snapshots) {
        snapshots->finish(strip);
        retiredSnapshots = std::move(snapshots); // the one before it has long finished
    }
    snapshots = settings ? std::make_unique<LiveSnapshots>(*settings, std::move(failed)) : nullptr;
}

QString Recording::finishSnapshots()
{
    if (!snapshots)
        return QString();
    const QString error = snapshots->finishAndWait(strip);
    snapshots.reset();
    return error;
}

void Recording::clear()
{
    rolling.bands = 0; // cleared, not written
    dropLog();
    strip.clear();
    emptiedForPiece = false;
    recoveredStart = QDateTime();
}

void Recording::setAutosaveFolder(const QString& folder)
{
    if (folder == logFolder)
        return;
    // Flushed before the folder changes: a failed flush goes through stopAutosave(), which clears
    // logFolder and would wipe the new one.
    flushLog();
    logFolder = folder;
}

void Recording::startLog(const QDateTime& started)
{
    const StripBuffer& buffer = strip.strip();
    log = std::make_unique<RecoveryLog>(logFolder, started, buffer.growthAxis(), buffer.crossExtent());
    log->addAll(strip);
}

void Recording::logBand(bool atFront, const BandOrigin& origin)
{
    if (logFolder.isEmpty())
        return;
    QElapsedTimer spent;
    spent.start();
    const auto count = qScopeGuard([&] { autosaveNanoseconds += spent.nsecsElapsed(); });
    try {
        // startLog() writes every band including the newest, so only a log already open gets it
        // through add(). Its index is 0 at the front, otherwise the last: 41 in a strip of 42
        // bands.
        if (!log) // begun with the band just joined in it
            startLog(recoveredStart.isValid() ? recoveredStart
                     : origin.clock          ? localTimeOf(origin.seconds)
                                             : QDateTime::currentDateTime());
        else
            log->add(strip, atFront ? 0 : strip.times().count() - 1, atFront);
    } catch (const std::exception& error) {
        stopAutosave(AutosaveFailure{QDir::toNativeSeparators(logFolder), QString::fromLocal8Bit(error.what()), false});
    }
}

bool Recording::flushLog()
{
    if (!log)
        return true;
    QElapsedTimer spent;
    spent.start();
    const Failure unflushed = log->flush();
    autosaveNanoseconds += spent.nsecsElapsed();
    if (unflushed) // the file keeps what reached it; nothing more is written
        stopAutosave(AutosaveFailure{QDir::toNativeSeparators(log->path()), unflushed.message(), true});
    return !unflushed;
}

// With the folder cleared, logBand() stays idle until a folder is set again; as abandonLog()
// leaves no log open, the strip is then logged whole in a new file.
void Recording::stopAutosave(const AutosaveFailure& failure)
{
    abandonLog();
    logFolder.clear();
    if (events.autosaveFailed)
        events.autosaveFailed(failure);
}

// The object is kept because dropLog() later needs it to remove the file.
void Recording::abandonLog()
{
    if (log)
        abandonedLogs.push_back(std::move(log));
    log.reset();
}

void Recording::dropLog()
{
    if (log)
        log->remove();
    log.reset();
    for (const auto& abandoned : abandonedLogs)
        abandoned->remove();
    abandonedLogs.clear();
}

Failure Recording::recover(const QString& path)
{
    StripComposer restored;
    QDateTime started;
    if (Failure unread = RecoveryLog::restore(path, restored, &started))
        return unread;
    // clear() resets recoveredStart and drops the old strip's logs, so it comes before the new
    // strip and start are set.
    clear();
    strip = std::move(restored);
    // Still the recording of that day, should it need recovering again.
    recoveredStart = started;
    const QString before = logFolder;
    logFolder = before.isEmpty() ? QFileInfo(path).absolutePath() : before;
    try {
        startLog(started);
    } catch (const std::exception& failure) {
        stopAutosave(AutosaveFailure{QDir::toNativeSeparators(logFolder), QString::fromLocal8Bit(failure.what()), false});
    }
    const bool kept = log && flushLog();
    logFolder = before;
    if (kept) // kept in a log of its own: the old file has done its work
        QFile::remove(path);
    return Failure::none();
}

void Recording::setRollingPieces(const QString& output, StripFormat format, double seconds, PieceMode mode,
                                 bool replaceExisting)
{
    // The piece under way ends first, because endPiece() names and encodes it by the old output
    // and format. A new length or mode applies to a piece already begun.
    if (output != rolling.output || format != rolling.format)
        endPiece();
    rolling.output = output;
    rolling.format = format;
    rolling.seconds = seconds;
    rolling.mode = mode;
    if (replaceExisting != rolling.replaceExisting)
        pieceWriter.reset(); // the next piece's writer replaces files, or not
    rolling.replaceExisting = replaceExisting;
}

void Recording::endPiece()
{
    if (rolling.bands == 0)
        return;
    const long long count = strip.times().count();
    const bool afresh = rolling.mode == PieceMode::StartAfresh;
    // The piece is the newest bands at the growing end: of 50 bands with 20 since the last piece,
    // 30 up to 50 when the strip grows at the back, 0 up to 20 at the front. In StartAfresh the
    // whole strip is the piece.
    const long long first = afresh || rolling.atFront ? 0 : count - rolling.bands;
    const long long end = afresh ? count : first + rolling.bands;
    PieceWriter::Piece piece = PieceWriter::cut(strip.strip().snapshot(), strip.times(), first, end,
                                                PieceWriter::nameFor(rolling.output, localTimeOf(rolling.start)));
    rolling.bands = 0;
    if (!pieceWriter)
        pieceWriter = std::make_unique<PieceWriter>(rolling.replaceExisting, [this](const QString& path, long long bands,
                                                                                     const QString& error) {
            onPieceWritten(path, bands, error);
        });
    if (afresh) {
        // The piece's bands are in its log until the piece is written; the next piece starts a
        // log of its own, its bands fitted as the first piece's were.
        flushLog();
        {
            std::lock_guard<std::mutex> lock(piecesMutex);
            // In the map before write() is called below, so that onPieceWritten() finds it however
            // soon the writer is done. The entry is null when no log was open.
            logsOfPiecesInWriting[piece.path] = std::move(log);
        }
        const int cross = strip.strip().crossExtent();
        strip.clear();
        strip.fitBandsTo(cross);
        emptiedForPiece = true;
    }
    pieceWriter->write(std::move(piece), rolling.format);
}

void Recording::waitForPieces()
{
    if (pieceWriter)
        pieceWriter->waitUntilWritten();
}

// The log is moved out under the lock, so that its file is removed without holding it. When the
// piece failed the file stays, and destroying the object closes it, which lets a later recovery
// open it.
void Recording::onPieceWritten(const QString& path, long long bands, const QString& error)
{
    std::unique_ptr<RecoveryLog> pieceLog;
    {
        std::lock_guard<std::mutex> lock(piecesMutex);
        if (const auto found = logsOfPiecesInWriting.find(path); found != logsOfPiecesInWriting.end()) {
            pieceLog = std::move(found->second);
            logsOfPiecesInWriting.erase(found);
        }
    }
    const bool kept = pieceLog && !error.isEmpty();
    if (pieceLog && error.isEmpty())
        pieceLog->remove();
    if (events.pieceWritten)
        events.pieceWritten(path, bands, error, kept);
}
