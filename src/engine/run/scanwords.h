#pragma once

#include "band/positionpath.h"
#include "band/slicesettings.h"
#include "output/livesnapshots.h"
#include "source/startsignal.h"
#include "speed/speedcorrector.h"
#include "time/framerange.h"

#include <QString>

#include <optional>
#include <vector>

// A value that is one of a few names. Its help, its names and its error are all made from the
// one list, so they never disagree.
struct NamedChoices {
    struct Choice {
        QString name;
        QString help; // what it means, in a few words
        int value;
    };
    QString word; // "direction": the command line's --direction, the Python module's direction=
    QString lead; // the help's words before the choices ("What each frame gives: "); may be empty
    std::vector<Choice> choices; // the first is the default

    // "rows (each band is rows, …) or columns (stacked left to right). Default: rows."
    QString helpText() const;
    // "rows|columns"
    QString valueName() const;
    // The value named `text`; nothing when none is.
    std::optional<int> valueOf(const QString& text) const;
    // "--direction must be rows or columns, not 'diagonal'." for the prefix "--".
    QString errorFor(const QString& prefix, const QString& text) const;
};

// The words a person writes to ask for a scan, as the command line's options and the Python
// module's keywords both take them ("rows", "center", "0:100", "300f", "2G"). Each reader sets its
// part or says why it cannot, naming the word with the front end's `prefix` ("--" or nothing).
class ScanWords {
public:
    static const NamedChoices& direction();
    static const NamedChoices& side();
    static const NamedChoices& band();
    static const NamedChoices& order();

    struct Band {
        SliceSettings slice;
        bool centred = false;
        std::optional<PositionPath> positionPath; // a moving slit
    };
    // direction, side, band, angle (empty: none), position and width, in that order.
    static std::optional<QString> readBand(const QString& prefix, const QString& direction, const QString& side,
                                           const QString& band, const QString& angle, const QString& position,
                                           const QString& width, Band& into);
    // start (--from) and stop (--to) as bounds (empty: none), and the step.
    static std::optional<QString> readRange(const QString& prefix, const QString& fromWord, const QString& from,
                                            const QString& toWord, const QString& to, const QString& step,
                                            FrameRange& into);
    // "512M", "2G", "1.5GiB", "800K", "65536": bytes (K, M, G, T count in 1024s). Nothing when the
    // text is not a size.
    static std::optional<long long> byteSize(const QString& text);
    // A whole number from `minimum` to a billion.
    static bool wholeNumber(const QString& text, long long minimum, long long& value);
    // A length of time: "30s", "5m", "2min", "1h30m", "90" (seconds); above 0, at most a billion
    // seconds. Nothing when the text is not one.
    static std::optional<double> duration(const QString& text);

    // Race time: "audio" (from the start signal in the file's sound), "audio:FROM-TO" (the signal
    // looked for between two times of the file, either left open) or a time of the file.
    struct Zero {
        std::optional<double> seconds;
        bool atSignal = false;
        SignalSearch search;
    };
    static std::optional<QString> readZero(const QString& prefix, const QString& value, Zero& into);
    // "auto" (the motion measured from the frames) or the path of a motion table, read now.
    static std::optional<QString> readSpeed(const QString& value, SpeedCorrection& into);
    // The one slit a speed correction measures across: straight, a slice, staying in place.
    static std::optional<QString> speedSlitProblem(const QString& prefix, const SliceSettings& slice, bool moving);
    // The snapshot's file (its format from its name), how often it is written and how many of the
    // latest bands it holds (empty: every minute, the whole strip).
    static std::optional<QString> readSnapshot(const QString& prefix, const QString& path, const QString& every,
                                               const QString& length, SnapshotSettings& into);
};
