#pragma once

#include "band/bandsource.h"
#include "store/failure.h"
#include "time/bandtimes.h"

#include <QString>
#include <QStringList>

#include <opencv2/core/types.hpp>

#include <memory>
#include <vector>

// Where a run's frames come from, one after another in order: a video file, still images, frames
// a script holds. A frame is first reached (its number and time known), then, when the run takes
// it, decoded; a source that can pass frames over without decoding them does so for those the run
// does not take. What a source can do beyond that (number its frames before decoding, seek, give
// a second reader for a part decoded side by side) it says; the run asks for no more.
class FrameSource {
public:
    virtual ~FrameSource() = default;

    // How many frames there are (a video's as its stream says, exact once indexed); -1 when it is
    // known only at the last.
    virtual long long length() const = 0;
    // Its length in seconds, for progress; negative when unknown.
    virtual double durationSeconds() const { return -1; }
    // The size of its frames before any is decoded; empty when unknown.
    virtual cv::Size frameSize() const { return {}; }
    // Reaches the next frame: its number (from 0) and its time in seconds (negative: unknown).
    // False at the end.
    virtual bool next(long long& number, double& seconds) = 0;
    // The frame reached, decoded, and its origin completed (a clock time, a time estimated); it
    // stays valid until the next call. Nothing when it cannot be read: skipped() then counts it,
    // unless failure() says the run cannot go on.
    virtual BandSource* picture(BandOrigin& origin) = 0;
    // The frame last decoded, kept valid past the next frame's decoding, so that its band can be
    // cut elsewhere meanwhile; nothing when the source cannot keep one.
    virtual BandSource* hold() { return nullptr; }
    // Why the run cannot go on; empty while it can.
    virtual Failure failure() const { return Failure::none(); }
    // Frames that could not be read and were passed over, by name where they have one.
    virtual int skipped() const { return 0; }
    virtual QStringList skippedNames() const { return QStringList(); }
    // How many frames were decoded.
    virtual long long framesRead() const = 0;
    // Its times are clock times (a photograph's moment), so a range in seconds of a file does not
    // apply to them.
    virtual bool hasClockTimes() const { return false; }
    // How messages name a frame ("image", "frame"), and say that none could be read.
    virtual QString frameWord() const = 0;
    virtual QString nothingRead() const = 0;
    // A source whose frame numbers turned out wrong (a frame its index did not hold) asks to be
    // read again from its start, counting.
    virtual bool mustReadAgain() const { return false; }
    // It can be read again from its start (a file can; a script's frames cannot).
    virtual bool canReadAgain() const { return false; }
    // When no frame could be read, the source is not what it was taken for (a file that is not a
    // video), rather than one whose frames all failed.
    virtual bool unreadableWhenEmpty() const { return false; }

    // Numbers every frame before decoding, so that frames can be sought and passed over by
    // number; false when it cannot (its frames are then numbered as they come).
    virtual bool index() { return false; }
    // With an index: the frames a part may start at without decoding frames before it (none:
    // any), and the frames a range in seconds starts at and ends at.
    virtual std::vector<long long> keyframes() const { return {}; }
    virtual long long firstFrameFrom(double seconds) const;
    virtual long long lastFrameBefore(double seconds) const;
    // With an index: only frames first, first + step, ... up to last are decoded.
    virtual void takeOnly(long long first, long long last, long long step);
    // With an index: the next frame reached is `frame`, or one before it; a Failure when the
    // source was lost.
    virtual Failure seekToFrame(long long frame);
    // With an index: another reader of the same frames, sharing the index, decoding on one core,
    // for a part decoded side by side; a Failure when it cannot open.
    virtual Expected<std::unique_ptr<FrameSource>> anotherReader() const;
    // The source decodes on one core from here on, parts being decoded side by side; a Failure
    // when it cannot.
    virtual Failure useOneCore(int cores);
};
