/*
 * Holds the strip through a Recording and tells of its changes by signals. Each band passes
 * through took(), which counts a new revision and keeps the autosave timer going. Saves work in
 * the background on a snapshot and remember the revision they began with, so that their end can
 * tell whether the strip has changed since. Reports from piece and snapshot writers come back
 * through the link.
 */
#include "controllers/stripdocument.h"

#include "controllers/guilink.h"
#include "time/timescale.h"


StripDocument::StripDocument(QObject* parent)
    : QObject(parent), link(GuiLink::create(this)), saves(this), recording(Recording::Events{
                           [this](const Recording::AutosaveFailure& failure) {
                               // A later band starts the timer again if the recording then has a
                               // recovery path.
                               autosaveTimer.stop();
                               Q_EMIT autosaveFailed(failure.where, failure.reason);
                           },
                           [this](const QString& path, long long, const QString& error, bool) {
                               // On the piece writer's thread.
                               link->post([this, path, error] { Q_EMIT pieceWritten(path, error); });
                           }})
{
    autosaveTimer.setInterval(autosaveIntervalMs);
    connect(&autosaveTimer, &QTimer::timeout, this, &StripDocument::flushRecoveryLog);
}

// Pieces are finished before the link is cut. Closures still queued hold a bare `this`, and the
// cut drops them before the members go.
StripDocument::~StripDocument()
{
    endPiece();
    recording.waitForPieces(); // pieces under way are written too
    link->cut();
    recording.dropLog(); // a clean end
}

// An empty folder stops the timer; a new one does not start it, which is left to the next band or
// a recovery.
void StripDocument::setAutosaveFolder(const QString& folder)
{
    recording.setAutosaveFolder(folder);
    if (folder.isEmpty())
        autosaveTimer.stop();
}

void StripDocument::flushRecoveryLog()
{
    recording.flushLog();
}

Failure StripDocument::recover(const QString& path)
{
    if (Failure unread = recording.recover(path))
        return unread;
    // Counted as a change, so a save begun before the recovery cannot pass for a save of the
    // recovered strip.
    ++revision;
    Q_EMIT bandsJoined(strip().lines(), true);
    if (!recording.autosaveFolder().isEmpty())
        autosaveTimer.start();
    return Failure::none();
}

// Zero selects Rows and the Standard side; any other value selects Columns or Invert.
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

// One path for both kinds of frame, so neither can skip the bookkeeping in took().
template <typename Frame> bool StripDocument::join(Frame& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    return took(recording.addBand(frame, slice, origin));
}

void StripDocument::setSnapshots(const std::optional<SnapshotSettings>& settings)
{
    // The handler has its own share of the link: called after the document is gone, it finds the
    // link cut, and the work using `this` is dropped.
    recording.setSnapshots(settings, [link = link, this](const QString& message) {
        link->post([this, message] { Q_EMIT snapshotFailed(message); });
    });
}

void StripDocument::setTimeZero(std::optional<double> seconds)
{
    // An unchanged zero, including none set twice, sends no signal.
    if (recording.composer().times().zero() == seconds)
        return;
    recording.composer().times().setZero(seconds);
    Q_EMIT timeZeroChanged();
}

bool StripDocument::took(const Recording::Joined& joined)
{
    // A failure and a joined band are told separately, since one result may carry both.
    if (joined.failure)
        Q_EMIT appendFailed(*joined.failure);
    if (!joined.band)
        return false;
    ++revision;
    // Started only when idle: restarting a running timer begins its interval anew, so bands coming
    // faster than the interval would put off the flush for good.
    if (!recording.recoveryPath().isEmpty() && !autosaveTimer.isActive())
        autosaveTimer.start();
    Q_EMIT bandsJoined(joined.lines, joined.atFront);
    return true;
}

void StripDocument::setRollingPieces(const QString& output, StripFormat format, double seconds)
{
    recording.setRollingPieces(output, format, seconds);
}

void StripDocument::endPiece()
{
    recording.endPiece();
}

void StripDocument::clear()
{
    recording.clear();
    autosaveTimer.stop();
    // A save of the old strip may still be running; the new revision keeps its end from dropping a
    // log begun after the clearing.
    ++revision;
    Q_EMIT cleared();
}

void StripDocument::save(const QString& path, StripFormat format, bool withScale)
{
    // The snapshot shares the strip's pixels, in memory or on disk; they are never rewritten, so
    // bands may go on joining. The times are a copy: a few bytes a band, once a save.
    startSave(path, [strip = strip().snapshot(), times = times(), path, format, withScale] {
        StripWriteOptions options;
        options.timeScale = withScale;
        // Taken from the snapshot, as this runs on the save's thread while the document may
        // change.
        options.growthAxis = strip.growthAxis();
        return writeStrip(strip, times, path, format, options).message();
    }, true);
}

void StripDocument::saveTimes(const QString& path)
{
    // Not a picture: the strip itself stays unsaved, so the recovery log is kept.
    startSave(path, [times = times(), path] { return writeTextFile(times.csv(), path).message(); }, false);
}

void StripDocument::startSave(const QString& path, std::function<QString()> write, bool picture)
{
    // Read before the task starts, in step with the copies already captured in `write`.
    const unsigned long long written = revision;
    // The stop flag goes unused, so a write once begun runs to its end.
    saves.start([write = std::move(write), path, written, picture, this](const std::atomic<bool>&) -> BackgroundTask::Ending {
        const QString error = write();
        return [this, path, error, written, picture] { onSaveDone(path, error, written, picture); };
    });
}

void StripDocument::onSaveDone(const QString& path, const QString& error, unsigned long long written, bool picture)
{
    if (error.isEmpty() && picture) {
        // With a save begun at revision 5 and two bands joined meanwhile, this becomes 5 while the
        // strip is at 7, and the log stays. A failed save changes nothing here and is only
        // reported.
        savedRevision = written;
        // Saved as it is: nothing left to recover. A later band starts a new log.
        if (written == revision) {
            recording.dropLog();
            autosaveTimer.stop();
        }
    }
    Q_EMIT saveFinished(path, error);
}
