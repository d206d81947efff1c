#pragma once

#include "store/failure.h"
#include "time/bandtimes.h"

#include <QDateTime>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

class StripComposer;

// A strip being recorded, kept on disk as it grows so that a crash or a power cut loses only the
// last seconds: each band (its pixels as they lie in the strip, its origin, the end it joined) is
// buffered and written out with flush(), which the owner calls every few seconds. The file is
// locked while it is written, so another Varnel never offers to recover a strip still recording.
class RecoveryLog {
public:
    // Creates the file in `folder` (made if missing), named after `started`. Throws
    // std::runtime_error, with a line for the user, when it cannot.
    RecoveryLog(const QString& folder, const QDateTime& started, int axis, int crossExtent);
    ~RecoveryLog();
    RecoveryLog(const RecoveryLog&) = delete;
    RecoveryLog& operator=(const RecoveryLog&) = delete;

    // A band of `lines` (RGB, as it lies in the strip: rows, or the band's columns).
    void add(const cv::Mat& lines, const BandOrigin& origin, bool atFront);
    // Band `band` of `strip` (counted in strip order), with its origin. Throws std::runtime_error
    // when its pixels cannot be read from the strip's scratch file.
    void add(const StripComposer& strip, long long band, bool atFront);
    // Every band of `strip`, in strip order: a log that starts with a strip already made.
    void addAll(const StripComposer& strip);
    // Writes what was added since the last flush and asks the disk to keep it. A Failure when it
    // cannot; the log is then of no more use.
    Failure flush();
    // Ends the log and removes its file: the strip is safe elsewhere (saved, or let go of).
    void remove();

    QString path() const { return filePath; }

    // A log left behind by a Varnel that did not end cleanly.
    struct Found {
        QString path;
        QDateTime started;
        double seconds = 0; // from the first band's time to the last's; NaN when no band's is known
        long long bands = 0;
    };
    // A log that is not sound: renamed (`keptAs`) so that it is never offered again.
    struct Damaged {
        QString path;
        QString keptAs;
        QString reason;
    };
    // The logs in `folder` no running Varnel is writing, oldest first. Every size in a log is
    // checked against the file before it is believed; a damaged log is set aside (and listed in
    // `damaged` when given), a log without one whole band removed.
    static std::vector<Found> findLeftBehind(const QString& folder, std::vector<Damaged>* damaged = nullptr);
    // The logs in `folder` that a running Varnel is still writing.
    static QStringList inUse(const QString& folder);
    // "/x/strip-….varnel-recovery is damaged: band 3 has no band mark; it is kept as ….damaged."
    static QString damagedText(const Damaged& log);
    // Rebuilds the strip and its times from a log. A last band cut short by the crash is left
    // out. A Failure when the file holds no band or is damaged.
    // `started`, when given, is set to when the recording began.
    static Failure restore(const QString& path, StripComposer& into, QDateTime* started = nullptr);
    // A recording's length as the offer to recover it says it: "3 h 12 min", "12 min", "45 s".
    static QString lengthText(double seconds);
    // $XDG_DATA_HOME/varnel/recovery, or ~/.local/share/varnel/recovery.
    static QString defaultFolder();

private:
    QString filePath;
    int descriptor = -1;
    int axis;
    std::vector<std::uint8_t> pending;
    Failure error; // why the log ended, once flush() failed
};
