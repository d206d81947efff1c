#pragma once

#include "band/bandsource.h"
#include "time/bandtimes.h"

#include <QString>
#include <QStringList>

// Where a run's frames come from, one after another in order: still images, frames a script
// holds, and in time a camera's pictures and a video file's frames. A frame is first reached (its
// number and time known), then, when the run takes it, decoded; a source that can pass frames over
// without decoding them does so for those the run does not take.
class FrameSource {
public:
    virtual ~FrameSource() = default;

    // How many frames there are; -1 when it is known only at the last.
    virtual long long length() const = 0;
    // Reaches the next frame: its number (from 0) and its time in seconds (negative: unknown).
    // False at the end.
    virtual bool next(long long& number, double& seconds) = 0;
    // The frame reached, decoded, and its origin completed (a clock time, a time estimated); it
    // stays valid until the next call. Nothing when it cannot be read: skipped() then counts it,
    // unless failure() says the run cannot go on.
    virtual BandSource* picture(BandOrigin& origin) = 0;
    // Why the run cannot go on; empty while it can.
    virtual QString failure() const { return QString(); }
    // Frames that could not be read and were passed over, by name where they have one.
    virtual int skipped() const { return 0; }
    virtual QStringList skippedNames() const { return QStringList(); }
    // Its times are clock times (a photograph's moment), so a range in seconds of a file does not
    // apply to them.
    virtual bool hasClockTimes() const { return false; }
    // How messages name a frame ("image", "frame"), and say that none could be read.
    virtual QString frameWord() const = 0;
    virtual QString nothingRead() const = 0;
};
