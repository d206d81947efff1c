#pragma once

#include "band/bandsource.h"
#include "band/slicesettings.h"
#include "speed/motionmeter.h"
#include "speed/speedtable.h"
#include "time/bandtimes.h"

#include <QString>

#include <deque>
#include <optional>
#include <vector>

// Where the subject's motion comes from: measured from the frames, or a table made elsewhere.
struct SpeedCorrection {
    enum class Source { Measured, Table };
    Source source = Source::Measured;
    SpeedTable table; // with Source::Table
};

// A band made to the subject's motion: a picture of its own that `slice` takes whole.
struct CorrectedBand {
    cv::Mat picture; // in the frame's channel order
    bool rgb = false;
    SliceSettings slice;
    BandOrigin origin; // its first line's time, and the time each further line adds
};

// Turns frames into bands as thick as the subject moved across the slit, so that a subject
// passing a fixed camera keeps its proportions whatever its speed: the strip holds one line per
// pixel it moved, each line taken from the frame in which that part of it crossed the slit.
//
// A frame's motion is measured against the next one in a window around the slit; measures the
// correlation is not sure of take their neighbours', and each speed is the median of the five
// around it. A band is settled three frames after its own, so bands come out later than frames.
// While the subject stands still no band comes; motion against the direction kept (the one most
// of the motion so far went) gives none either, and is counted.
class SpeedCorrector {
public:
    explicit SpeedCorrector(SpeedCorrection correction);

    // Takes the next frame (with the straight slit `slice`); the bands now settled are added to
    // `ready`, in time order.
    void take(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin, std::vector<CorrectedBand>& ready);
    // No frame follows: the bands still held.
    void finish(std::vector<CorrectedBand>& ready);

    // The motion each frame was given, as --speed-log writes it.
    const SpeedTable& log() const { return speedLog; }
    // Frames that moved against the direction kept, and so gave no band.
    long long framesAgainst() const { return against; }
    // Lines the subject moved in the direction kept (ground passed again not counted).
    double travelled() const { return reached; }
    // What to say of the run at its end: frames against the direction; empty when none.
    QString note() const;
    // Where the picture moved when it moved along a slit of `slit` rather than across it ("left",
    // "right", "up" or "down"): what was measured across it is no subject's motion. Empty when
    // the motion went across the slit, as it should.
    QString sidewaysMotion(Direction slit) const;
    // Why the run cannot go on (a motion table that does not cover a frame, or moves a frame
    // further than the frame is long); empty while it can.
    const QString& failure() const { return failed; }

private:
    struct Held {
        cv::Mat region;  // around the slit, time axis along x (rows are turned)
        cv::Mat grey;    // the measuring window
        int regionStart = 0; // the region's first line in the frame, along the time axis
        bool rgb = false;    // the region's channel order
        SliceSettings slice;
        BandOrigin origin;
        double relativeSeconds = 0; // the file's time; a clock time from the first frame
        std::optional<Motion> motion; // to the next frame
        long long framesToNext = 1;   // of the file: more than one with a step
    };
    void measureLast();
    double smoothedAt(size_t index) const;
    // The motion a table gives from frame `previous` to frame `current`; sets `failed` when it cannot.
    double tableMotion(const Held& previous, const Held& current);
    void settle(size_t index, double nextSeconds, bool nextSeen, std::vector<CorrectedBand>& ready);
    CorrectedBand bandOf(const Held& held, double speed, double firstLine, int lines, double secondsPerLine) const;

    SpeedCorrection correction;
    MotionMeter meter;
    std::deque<Held> held;  // the frames whose bands are not settled, with those before them still smoothed over
    size_t settled = 0;     // of `held`, the first not yet settled
    double firstSeconds = -1;
    double position = 0;    // where the subject is along the direction kept, in lines
    double reached = 0;     // the furthest it has been: ground behind it passed the slit already
    double lastSpeed = 0;   // the speed last settled (for frames with no sure neighbour)
    double forward = 0;     // motion so far towards smaller coordinates, and against
    double backward = 0;
    long long against = 0;
    double movedAlong = 0;   // the measured motion along the time axis, in all, either way
    double movedAcross = 0;  // and across it, in the frame's pixels
    double netAcross = 0;    // across it, towards smaller coordinates less the other way
    double frameSeconds = 0; // the last interval between frames
    int frameExtent = 0;     // along the time axis
    QString failed;
    SpeedTable speedLog;
};
