#pragma once

#include <QString>

#include <deque>
#include <optional>
#include <string>

// Where one band of a strip came from.
struct BandOrigin {
    long long frame = -1; // the frame's number, from 0, in the order frames are shown
    // A file's frame: seconds from the stream's first frame. A camera's: the wall-clock moment of
    // capture, in seconds since 1970-01-01 UTC, to the millisecond. Negative: not known.
    double seconds = -1;
    bool estimated = false; // a file frame without a timestamp: its number divided by the frame rate
    bool clock = false;     // a camera's frame: `seconds` is a clock time
    bool zoneGuessed = false; // a clock time given without its UTC offset, taken in this machine's zone
    // A band of lines taken at different moments (a speed-corrected band): the seconds each line
    // after the first adds. 0: every line is the frame's.
    double secondsPerLine = 0;
};

// The strip's bands in strip order, each with its origin and the rows or columns it covers: what
// turns a place on the strip into a frame and a time. A few bytes per band, nothing per pixel.
class BandTimes {
public:
    // Empties the table; its time zero stays (the same file's strip begun again).
    void clear();
    // Where a zero comes from: a file's start signal (race time), or times a script gave that go
    // below zero (kept from the zero, which lies that far before the earliest).
    enum class ZeroOrigin { StartSignal, GivenTimes };
    // Race time: a file's times are then told from this moment of the file (its start signal),
    // negative before it. Nothing: from the file's first frame.
    void setZero(std::optional<double> seconds, ZeroOrigin origin = ZeroOrigin::StartSignal)
    {
        timeZero = seconds;
        zeroFrom = origin;
    }
    std::optional<double> zero() const { return timeZero; }
    ZeroOrigin zeroOrigin() const { return zeroFrom; }
    // A time as the readout shows it: race time (to the thousandth, negative before the start)
    // when there is a zero and the time is a file's, else as timeText().
    QString shownTime(const BandOrigin& origin) const;
    // A file's time of `seconds` as the scale counts it: from the zero when there is one.
    double fromZero(double seconds) const { return timeZero ? seconds - *timeZero : seconds; }
    // Some band carries a clock time (a camera's).
    bool hasClockTimes() const { return clockBands > 0; }
    // A band `thickness` rows or columns thick, after the others, or before them with `atFront`.
    void add(const BandOrigin& origin, int thickness, bool atFront);
    // Every band of `other` (a later stretch of the same run), after these or before them.
    void join(const BandTimes& other, bool atFront);

    long long count() const { return static_cast<long long>(bands.size()); }
    bool isEmpty() const { return bands.empty(); }
    const BandOrigin& origin(long long band) const { return bands.at(static_cast<size_t>(band)).origin; }
    // The first row or column of a band on the strip, and its thickness.
    long long start(long long band) const { return bands.at(static_cast<size_t>(band)).start - first; }
    int thickness(long long band) const { return bands.at(static_cast<size_t>(band)).thickness; }
    // A place that stays with its band as bands join before it: for marks on the strip.
    long long anchorOf(long long band) const { return bands.at(static_cast<size_t>(band)).start; }
    double offsetOfAnchor(long long anchor) const { return static_cast<double>(anchor - first); }
    // The band that covers row or column `offset` of the strip; -1 when none does.
    long long bandAt(double offset) const;
    // The origin of row or column `offset`: its band's, with the time of that line when the
    // band's lines were taken at different moments. Frame -1 when no band covers it.
    BandOrigin originAt(double offset) const;
    // Some band's time is its frame number divided by the frame rate.
    bool hasEstimatedTimes() const { return estimatedBands > 0; }

    // The table as CSV: a header line "band,frame,time", then one line per band in strip order;
    // times in seconds with 6 decimals (race times, from the zero, when there is one), or for clock
    // times ISO 8601 with milliseconds and the UTC offset. Bands of different thicknesses add
    // "line,lines": the band's first row or column on the strip and how many it has. Lines
    // starting with '#' before the header say how times were made when it matters, and where the
    // zero is.
    std::string csv() const;
    // Reads csv() back (each band one row or column thick, unless the table gives its lines);
    // false when the text is not such a table.
    static bool fromCsv(const std::string& text, BandTimes& times);

    // A time as the strip's readout shows it: m:ss.mmm (h:mm:ss.mmm from an hour on) for a file,
    // the local time of day hh:mm:ss.mmm for a clock time.
    static QString timeText(double seconds, bool clock);
    static QString timeText(const BandOrigin& origin) { return timeText(origin.seconds, origin.clock); }
    // A time as Copy Time puts it on the clipboard: a file's as the readout shows it, a clock
    // time whole, with its date and UTC offset, as the band table writes it.
    static QString copiedText(const BandOrigin& origin);
    // A difference of two times: +m:ss.mmm.
    static QString durationText(double seconds);
    // A race time: m:ss.mmm, with a minus before the start.
    static QString raceText(double seconds);

private:
    struct Band {
        BandOrigin origin;
        long long start; // in a coordinate that prepending moves `first` down on
        int thickness;
    };
    std::deque<Band> bands;
    long long first = 0; // the coordinate of the strip's first row or column
    long long end = 0;   // one past the last
    long long clockBands = 0;
    long long estimatedBands = 0;
    long long zoneGuessedBands = 0;
    std::optional<double> timeZero;
    ZeroOrigin zeroFrom = ZeroOrigin::StartSignal;
};
