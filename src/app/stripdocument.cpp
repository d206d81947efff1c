/*
 * Grows a strip out of bands and keeps it recoverable and ready to save meanwhile. Both addBand
 * forms lead to join, which ends a rolling piece that is due, adds the band to the composer,
 * raises the revision, logs the band for recovery and then tells the views. Saves run one at a
 * time on a thread over a snapshot, and pieces go to a PieceWriter; both report through the link.
 * The revision noted when a save starts decides at its end whether the recovery log may go.
 */
#include "stripdocument.h"

#include "guilink.h"
#include "timescale.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

StripDocument::StripDocument(QObject* parent) : QObject(parent), link(GuiLink::create(this))
{
    autosaveTimer.setInterval(autosaveIntervalMs);
    connect(&autosaveTimer, &QTimer::timeout, this, &StripDocument::flushRecoveryLog);
}

StripDocument::~StripDocument()
{
    // A save under way finishes its file: what the user asked to keep reaches the disk.
    waitForSave();
    // The last piece is cut while the composer still holds its bands, and it has to be queued
    // before the writer is taken down.
    endPiece();
    pieceWriter.reset(); // pieces under way are written too
    link->cut();
    dropRecoveryLog(); // a clean end
}

void StripDocument::setAutosaveFolder(const QString& folder)
{
    if (folder == autosaveFolder)
        return;
    // Bands logged so far belong to the old folder's file, so they are written before the folder
    // changes. A log already open stays where it is; the new folder serves the next one.
    flushRecoveryLog();
    autosaveFolder = folder;
    if (folder.isEmpty())
        autosaveTimer.stop();
}

QString StripDocument::recoveryPath() const
{
    return recovery ? recovery->path() : QString();
}

void StripDocument::startRecoveryLog(const QDateTime& started)
{
    const StripBuffer& buffer = composer.strip();
    try {
        // The log is made for one growth axis and cross extent, so the strip must already hold a
        // band here.
        recovery = std::make_unique<RecoveryLog>(autosaveFolder, started.isValid() ? started : QDateTime::currentDateTime(), buffer.growthAxis(),
                                                 buffer.crossExtent());
        recovery->addAll(composer);
    } catch (const std::exception& error) {
        abandonRecoveryLog();
        // Copied first, because the signal names the folder after the member has been emptied. The
        // empty member is what stops logBand from trying again with each band.
        const QString folder = autosaveFolder;
        autosaveFolder.clear();
        Q_EMIT autosaveFailed(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(error.what()));
        return;
    }
    autosaveTimer.start();
}

void StripDocument::logBand(bool atFront)
{
    if (autosaveFolder.isEmpty())
        return;
    if (!recovery) {
        startRecoveryLog(); // the band just joined is in it
        return;
    }
    // The band just joined is the first or the last one: with 10 bands in the strip it is number 0
    // at the front, number 9 at the back.
    recovery->add(composer, atFront ? 0 : composer.times().count() - 1, atFront);
}

void StripDocument::flushRecoveryLog()
{
    if (!recovery || recovery->flush())
        return;
    // The file keeps what reached it; nothing more is written.
    autosaveTimer.stop();
    const QString path = recovery->path();
    const QString reason = recovery->errorString();
    abandonRecoveryLog();
    autosaveFolder.clear();
    Q_EMIT autosaveFailed(QDir::toNativeSeparators(path), reason);
}

void StripDocument::dropRecoveryLog()
{
    autosaveTimer.stop();
    if (recovery)
        recovery->remove();
    recovery.reset();
    // Logs given up after an error still have files on disk, and these go together with the
    // current one.
    for (const auto& log : abandonedLogs)
        log->remove();
    abandonedLogs.clear();
}

void StripDocument::abandonRecoveryLog()
{
    if (recovery)
        abandonedLogs.push_back(std::move(recovery));
    recovery.reset();
}

bool StripDocument::recover(const QString& path, QString& error)
{
    // Restored into a composer of its own, so a file that cannot be read leaves the present strip
    // untouched.
    StripComposer restored;
    QDateTime started;
    if (!RecoveryLog::restore(path, restored, error, &started))
        return false;
    clear();
    composer = std::move(restored);
    ++revision;
    // Told as a change at the front, which makes a view repaint the whole strip.
    Q_EMIT bandsJoined(composer.strip().lines(), true);
    // Kept in a log of its own until it is saved; the old file has done its work.
    const QString folder = autosaveFolder.isEmpty() ? QFileInfo(path).absolutePath() : autosaveFolder;
    const QString before = autosaveFolder;
    // startRecoveryLog writes to autosaveFolder, so the member is lent the recovered file's folder
    // when autosave is off, and gets its former value back below.
    autosaveFolder = folder;
    startRecoveryLog(started); // still the recording of that day, should it need recovering again
    flushRecoveryLog();
    autosaveFolder = before;
    // A failed start or flush leaves recovery null; the old file is then still the only copy and
    // stays.
    if (recovery)
        QFile::remove(path);
    return true;
}

bool StripDocument::addImgLine(const cv::Mat& frame, int position, int width, int axis, int side)
{
    return addBand(frame, SliceSettings{position, width, axis == 0 ? Direction::Rows : Direction::Columns,
                                        side == 0 ? AppendSide::Standard : AppendSide::Invert});
}

bool StripDocument::addBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    return join(frame, slice, origin);
}

bool StripDocument::addBand(const cv::Mat& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    return join(frame, slice, origin);
}

template <typename Frame> bool StripDocument::join(Frame& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    const StripBuffer& buffer = composer.strip();
    // Checked before the band is added, because endPiece counts the piece's bands from the end of
    // the strip they joined. With pieces of 60 seconds and a start at 10, a band at 69.9 still
    // belongs to the piece and one at 70 opens the next.
    if (rolling.bands > 0 && (slice.axis() != rolling.axis || slice.atFront() != rolling.atFront ||
                              (origin.clock && origin.seconds - rolling.start >= rolling.seconds)))
        endPiece();
    const bool restarts = buffer.isEmpty() || buffer.growthAxis() != slice.axis();
    // Reads the buffer anew at each call, so the same lambda gives the length before and after the
    // band.
    const auto length = [&] { return buffer.growthAxis() == 0 ? buffer.rows() : buffer.cols(); };
    const int before = restarts ? 0 : length();
    try {
        if (!composer.addBand(frame, slice, origin))
            return false;
    } catch (const std::exception& error) {
        const JoinFailure failure = StripComposer::describe(error);
        Q_EMIT appendFailed(failure);
        return false;
    }
    ++revision;
    // Comes only after the band has joined, so a refused band does not cost the old strip its log.
    if (restarts)
        dropRecoveryLog(); // a new strip, a new log
    // Only bands with a clock time are counted, as a piece is timed and named by the clock. The
    // first one fixes the start, end and axis the next bands are compared with.
    if (!rolling.output.isEmpty() && origin.clock) {
        if (rolling.bands == 0) {
            rolling.start = origin.seconds;
            rolling.atFront = slice.atFront();
            rolling.axis = slice.axis();
        }
        ++rolling.bands;
    }
    try {
        logBand(slice.atFront());
    } catch (const std::exception& error) {
        // The band stays in the strip when it cannot be logged; only autosave ends.
        abandonRecoveryLog();
        Q_EMIT autosaveFailed(QDir::toNativeSeparators(autosaveFolder), QString::fromLocal8Bit(error.what()));
        autosaveFolder.clear();
    }
    // The growth in lines: a strip going from 400 to 403 rows tells 3. A restarted strip counts
    // from 0 and is told as a front change, since nothing shown before still holds.
    Q_EMIT bandsJoined(length() - before, slice.atFront() || restarts);
    return true;
}

void StripDocument::setRollingPieces(const QString& output, StripFormat format, double seconds)
{
    // A new length alone does not end the piece under way; the next band is measured against it.
    if (output != rolling.output || format != rolling.format)
        endPiece();
    rolling.output = output;
    rolling.format = format;
    rolling.seconds = seconds;
}

void StripDocument::endPiece()
{
    if (rolling.bands == 0)
        return;
    const long long count = composer.times().count();
    // With 100 bands of which 30 are the piece's, it covers 70 up to but not including 100, or 0
    // to 30 when the strip grows at the front.
    const long long first = rolling.atFront ? 0 : count - rolling.bands;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(std::llround(rolling.start * 1000));
    PieceWriter::Piece piece = PieceWriter::cut(composer.strip().snapshot(), composer.times(), first,
                                                first + rolling.bands, PieceWriter::nameFor(rolling.output, start));
    // Zero means no piece is open, so the next clocked band begins one.
    rolling.bands = 0;
    if (!pieceWriter)
        pieceWriter = std::make_unique<PieceWriter>(false, [link = link, this](const QString& path, long long,
                                                                                const QString& error) {
            // The writer's report is posted through the link rather than emitted here.
            link->post([this, path, error] { Q_EMIT pieceWritten(path, error); });
        });
    pieceWriter->write(std::move(piece), rolling.format);
}

void StripDocument::clear()
{
    rolling.bands = 0; // cleared, not written
    dropRecoveryLog();
    composer.clear();
    ++revision;
    Q_EMIT cleared();
}

void StripDocument::save(const QString& path, StripFormat format, bool withScale)
{
    // The snapshot shares the strip's pixels, in memory or on disk; they are never rewritten, so
    // bands may go on joining. The times are a copy: a few bytes a band, once a save.
    startSave(path, [strip = composer.strip().snapshot(), times = times(), path, format, withScale] {
        if (withScale)
            return writeWithTimeScale(strip, times, path, format, true, {});
        return writeStrip(strip, path, format, true, {}, times.csv());
    }, true);
}

void StripDocument::saveTimes(const QString& path)
{
    startSave(path, [times = times(), path] { return writeTextFile(times.csv(), path); }, false);
}

void StripDocument::startSave(const QString& path, std::function<QString()> write, bool picture)
{
    waitForSave(); // the previous save's thread has reported; let it end
    saving = true;
    // Bands may join while the file is written. If the save starts at revision 12 and ends at 15,
    // the file lacks the newer bands, and onSaveDone keeps the recovery log.
    const unsigned long long written = revision;
    saveThread = std::thread([link = link, write = std::move(write), path, written, picture, this] {
        const QString error = write();
        link->post([this, path, error, written, picture] { onSaveDone(path, error, written, picture); });
    });
}

void StripDocument::waitForSave()
{
    if (saveThread.joinable())
        saveThread.join();
}

void StripDocument::onSaveDone(const QString& path, const QString& error, unsigned long long written, bool picture)
{
    waitForSave(); // it has reported: nothing is left for it to do
    saving = false;
    // Saving the times alone does not count as saving the strip.
    if (error.isEmpty() && picture) {
        savedRevision = written;
        // Saved as it is: nothing left to recover. A later band starts a new log.
        if (written == revision)
            dropRecoveryLog();
    }
    Q_EMIT saveFinished(path, error);
}
