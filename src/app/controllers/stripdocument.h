#pragma once

#include "controllers/backgroundtask.h"
#include "output/stripwriter.h"
#include "record/recording.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <thread>

class GuiLink;

// The strip being made, apart from any view of it: the recording (its pixels, recovery log and
// rolling pieces), whether what it holds has been saved, and the save under way. It lives on the GUI thread; the
// save writes on a thread of its own, which the document joins.
class StripDocument : public QObject {
    Q_OBJECT
public:
    explicit StripDocument(QObject* parent = nullptr);
    ~StripDocument() override;

    // Joins the band [position, position + width) of `frame` (BGR): rows for axis 0, columns
    // otherwise; after the strip for side 0, before it otherwise. Returns false, leaving the strip
    // as it was, when the band has no pixels or the strip cannot grow (appendFailed says why).
    bool addImgLine(const cv::Mat& frame, int position = 0, int width = 1, int axis = 0, int side = 0);
    // The same for a frame that converts only the band it is asked for (a decoded video frame).
    // `origin`: the frame's number and time, kept with the band (see times()).
    bool addBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin = {});
    bool addBand(const cv::Mat& frame, const SliceSettings& slice, const BandOrigin& origin = {});
    void clear();
    // Bands as thick as the subject moved (a camera's frames; a file's are corrected by its run).
    // Bands are then joined a few frames late: endOfFrames() joins those still held.
    void setSpeedCorrection(const std::optional<SpeedCorrection>& correction) { recording.setSpeedCorrection(correction); }
    void endOfFrames() { took(recording.endOfFrames()); }
    // The strip as it stands also goes to one file every so often (see LiveSnapshots); nothing:
    // no more, after a last one. snapshotFailed() tells, once, why one could not be written.
    void setSnapshots(const std::optional<SnapshotSettings>& settings);
    // Race time: the strip's times count from this moment of the file (see BandTimes::setZero).
    void setTimeZero(std::optional<double> seconds);
    // The bytes of pixels the strip keeps in memory; past them its oldest part goes to a scratch
    // file in the cache folder (see StripBuffer).
    void setMemoryBudget(long long bytes) { recording.composer().strip().setMemoryBudget(bytes); }
    void setSpillFolder(const QString& folder) { recording.composer().strip().setSpillFolder(folder); }

    // Keeps the strip in a recovery log in `folder` as it grows (see RecoveryLog), written out
    // every `autosaveIntervalMs`; an empty folder stops it. The log goes when the strip is saved,
    // cleared or let go of: a clean end leaves nothing.
    void setAutosaveFolder(const QString& folder);
    static constexpr int autosaveIntervalMs = Recording::autosaveIntervalMs;
    // The log being written; empty when none.
    QString recoveryPath() const { return recording.recoveryPath(); }
    // Replaces the strip with the one a recovery log holds, and keeps it in a new log; the old
    // file goes. False, with `error`, when the file cannot be read.
    Failure recover(const QString& path);

    // Rolling pieces: while bands with clock times (a camera's) join, the strip is also written
    // as consecutive files, each `seconds` of bands long and named after `output` with its first
    // band's time (PieceWriter::nameFor()). A piece also ends where the bands' direction or side
    // changes. An empty output writes no more pieces; the bands of the piece begun are kept for
    // endPiece().
    void setRollingPieces(const QString& output, StripFormat format, double seconds);
    // Writes the bands joined since the last piece as a piece (the recording has stopped).
    void endPiece();

    bool isEmpty() const { return strip().isEmpty(); }
    const StripBuffer& strip() const { return recording.composer().strip(); }
    // Each band's frame and time, in strip order.
    const BandTimes& times() const { return recording.composer().times(); }
    // The whole strip, RGB, as one picture: a copy unless it is small. Pixels already in it are
    // never rewritten, so the picture stays valid (and unchanged) while later bands join.
    cv::Mat image() const { return strip().picture(); }

    // Writes the strip as it is now to `path` in the background; saveFinished() reports the end.
    // A PNG carries the band times; `withScale` adds a labelled time scale to the picture.
    void save(const QString& path, StripFormat format, bool withScale = false);
    // Writes the band times as CSV (BandTimes::csv()) in the same way; the strip's saved state
    // does not change.
    void saveTimes(const QString& path);
    bool isSaving() const { return saves.isRunning(); }
    // The strip holds bands that no finished save has written.
    bool needsSaving() const { return !isEmpty() && savedRevision != revision; }

Q_SIGNALS:
    // `lines` rows or columns joined; `atFront` when they went before the strip or began a new one.
    void bandsJoined(int lines, bool atFront);
    void cleared();
    // A snapshot could not be written (said once for each start of snapshots).
    void snapshotFailed(const QString& message);
    // The times now count from another zero.
    void timeZeroChanged();
    // A band could not be joined, and why.
    void appendFailed(const JoinFailure& failure);
    // The recovery log cannot be written (a full disk): autosave has stopped, the strip is kept.
    void autosaveFailed(const QString& path, const QString& reason);
    // A rolling piece has been written, or could not be (`error` says why).
    void pieceWritten(const QString& path, const QString& error);
    // A save has ended; `error` is empty when the file was written.
    void saveFinished(const QString& path, const QString& error);

private:
    // Tells what a join did; false when no band joined.
    bool took(const Recording::Joined& joined);
    template <typename Frame> bool join(Frame& frame, const SliceSettings& slice, const BandOrigin& origin);
    void startSave(const QString& path, std::function<QString()> write, bool picture);
    void onSaveDone(const QString& path, const QString& error, unsigned long long written, bool picture);

    void flushRecoveryLog();

    QTimer autosaveTimer;
    std::shared_ptr<GuiLink> link;
    // A save under way when the document goes finishes its file (a save never stops half way):
    // what the user asked to keep reaches the disk.
    BackgroundTask saves;
    unsigned long long revision = 0;      // counts changes of the strip
    unsigned long long savedRevision = 0; // the revision the last successful save wrote
    // Last: its piece writer reports through the link, so it goes first.
    Recording recording;
};
