#pragma once

#include "band/stripcomposer.h"
#include "output/livesnapshots.h"
#include "output/piecewriter.h"
#include "record/recoverylog.h"
#include "speed/speedcorrector.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// A strip being recorded: its bands (joined through StripComposer), kept in a recovery log as it
// grows so that a crash loses only the last seconds, and cut into rolling pieces written while
// it goes on. The window's strip and varnel-cli --camera are both one of these.
//
// It lives on one thread (the owner's); only the pieces are written on a thread of their own.
class Recording {
public:
    // Where rolling pieces come from.
    enum class PieceMode {
        KeepStrip,   // copied out of the strip, which goes on growing whole (what a window shows)
        StartAfresh, // the strip is the piece being made: written, then emptied (a night unattended)
    };
    struct AutosaveFailure {
        QString where;  // the log's file, or its folder when none was begun
        QString reason;
        bool fileBegun = false; // the log had been written to, and what reached it is kept
    };
    struct Events {
        // Autosave has stopped; the strip is kept. On the owner's thread.
        std::function<void(const AutosaveFailure& failure)> autosaveFailed;
        // A rolling piece has been written, or could not be (`error` says why; `keptForRecovery`
        // when its bands are still in a recovery log). On the piece writer's thread.
        std::function<void(const QString& path, long long bands, const QString& error, bool keptForRecovery)> pieceWritten;
    };
    struct Joined {
        bool band = false;            // false: the band had no pixels, or the strip cannot grow
        int lines = 0;                // rows or columns joined
        bool atFront = false;         // before the strip, or began a new one
        std::optional<JoinFailure> failure; // the strip cannot grow, and why
    };

    static constexpr int autosaveIntervalMs = 2000;

    explicit Recording(Events events = {});
    // Writes the pieces under way. A log's file stays unless dropLog() was called: it is what
    // a recording that did not end cleanly leaves.
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    StripComposer& composer() { return strip; }
    const StripComposer& composer() const { return strip; }

    // Joins the band `slice` names; ends the piece under way first when this band starts another.
    Joined addBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin = {});
    Joined addBand(const cv::Mat& frame, const SliceSettings& slice, const BandOrigin& origin = {});
    // Empties the strip; the piece begun is not written and the log goes.
    void clear();

    // From the next frame on, each frame's band is as thick as the subject moved across the slit
    // (see SpeedCorrector); nothing: as the slice says. A band is then joined a few frames after
    // its frame: endOfFrames() joins those still held.
    void setSpeedCorrection(const std::optional<SpeedCorrection>& correction);
    bool correctsSpeed() const { return speed != nullptr; }
    Joined endOfFrames();

    // Keeps the strip in a recovery log in `folder` from its next band on (with every band it
    // holds); an empty folder stops it. The owner calls flushLog() every autosaveIntervalMs.
    void setAutosaveFolder(const QString& folder);
    QString autosaveFolder() const { return logFolder; }
    // Writes out what the log holds; false (autosave has stopped, as told) when it cannot.
    bool flushLog();
    // The log being written; empty when none.
    QString recoveryPath() const { return log ? log->path() : QString(); }
    // The strip is safe elsewhere: its logs, and those that could not be written on, go.
    void dropLog();
    // Replaces the strip with the one the log at `path` holds and keeps it in a log of its own
    // (in the autosave folder, or beside the file); the old file goes. A Failure leaves the strip
    // as it was.
    Failure recover(const QString& path);
    // Time spent keeping the log, in seconds.
    double autosaveSeconds() const { return autosaveNanoseconds / 1e9; }

    // While bands with clock times join, the strip is also written as consecutive files, each
    // `seconds` of bands long and named after `output` with its first band's time. A piece also
    // ends where the bands' direction or side changes. An empty output writes no more pieces;
    // the piece begun is kept for endPiece().
    void setRollingPieces(const QString& output, StripFormat format, double seconds,
                          PieceMode mode = PieceMode::KeepStrip, bool replaceExisting = false);
    // Writes the bands joined since the last piece as a piece.
    void endPiece();
    // The strip so far also goes to one file every so often (see LiveSnapshots); `failed` is told
    // once, on the writer's thread, when one cannot be written. Nothing: no more snapshots, after
    // a last one of the strip as it stands (written on the writer's thread; nothing here waits).
    void setSnapshots(const std::optional<SnapshotSettings>& settings, std::function<void(const QString&)> failed = {});
    // No more snapshots, after a last one of the strip as it stands, waited for: why it could not
    // be written, or an empty string.
    QString finishSnapshots();
    // Blocks until every piece begun is written or has failed.
    void waitForPieces();

private:
    template <typename Frame> Joined join(Frame& frame, const SliceSettings& slice, const BandOrigin& origin);
    Joined joinCorrected(BandSource* frame, const SliceSettings& slice, const BandOrigin& origin);
    void startLog(const QDateTime& started);
    void logBand(bool atFront, const BandOrigin& origin);
    void stopAutosave(const AutosaveFailure& failure);
    void abandonLog();
    void onPieceWritten(const QString& path, long long bands, const QString& error);

    Events events;
    StripComposer strip;
    std::unique_ptr<SpeedCorrector> speed;
    QString logFolder;
    std::unique_ptr<RecoveryLog> log;
    // Logs that could not be written on: what reached them is kept until the strip is safe, so
    // that a crash still leaves it.
    std::vector<std::unique_ptr<RecoveryLog>> abandonedLogs;
    long long autosaveNanoseconds = 0;
    QDateTime recoveredStart; // the recording a recovered strip came from

    struct RollingPieces {
        QString output; // empty: none
        StripFormat format = StripFormat::Png;
        double seconds = 3600;
        PieceMode mode = PieceMode::KeepStrip;
        bool replaceExisting = false;
        long long bands = 0; // joined since the last piece, at the end the strip grows at
        double start = 0;    // the clock time of the first of them
        bool atFront = false;
        int axis = 0;
    } rolling;
    bool emptiedForPiece = false; // the strip was emptied by a piece, not let go of
    std::mutex piecesMutex;       // the logs of pieces being written
    std::map<QString, std::unique_ptr<RecoveryLog>> logsOfPiecesInWriting;
    std::unique_ptr<LiveSnapshots> snapshots;
    std::unique_ptr<LiveSnapshots> retiredSnapshots; // writing its last one
    std::unique_ptr<PieceWriter> pieceWriter; // made for the first piece; declared last, joined first
};
