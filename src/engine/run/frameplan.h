#pragma once

#include "band/positionpath.h"
#include "band/slicesettings.h"
#include "output/stripwriter.h"
#include "parts/partrecord.h"
#include "source/framesource.h"
#include "time/framerange.h"

#include <QString>

#include <optional>

// Which frames of a source a run takes: the range, the step (or the longest strip asked for), a
// cluster's part of them, and whether they are numbered before decoding so that they can be
// sought and passed over. Settled once over any FrameSource, before the first frame is decoded.
class FramePlan {
public:
    struct Asked {
        QString path; // names the source in messages
        FrameRange range;
        long long maxLength = 0; // bands; 0: no limit
        SliceSettings slice;
        bool centred = false;
        std::optional<StripFormat> format; // of the strip written whole, when it has a longest side
        long long pieceBands = 0;          // the strip is written in pieces of this many bands
        bool inOrder = false;              // the frames go in order, in one part (a sink, speed, snapshots)
        int cores = 1;
        PositionPath* moving = nullptr;         // set to move over the frames taken
        std::optional<PartRecord>* part = nullptr; // makePart()'s, completed with the frames it takes
    };
    enum class Outcome {
        Go,        // the frames are settled
        ReadAgain, // the source cannot number its frames: read it again, counting
        EmptyPart, // the part asked for gets no frame
        Refused    // failure() says why
    };
    Outcome settle(FrameSource& source, bool skipAhead, const Asked& asked);
    const Failure& failure() const { return failed; }

    // Where a frame lies for a part that takes frames [partFirst, partLast] of an indexed run.
    enum class Placed { Before, In, Past };
    Placed placeOf(long long number, double seconds, bool clockTimes, long long partFirst, long long partLast) const;
    // The share of the run done when `used` bands are made and the last came from `number` at `seconds`;
    // negative when unknown.
    double fractionDone(long long used, long long number, double seconds) const;

    bool indexed = false;     // every frame's number is known before decoding starts
    bool splittable = false;  // long enough to be decoded in parts side by side
    long long first = 0;      // with an index: the frames taken, from first to last, every step
    long long last = -1;
    long long step = 1;
    long long thickness = 1;  // of a band, along the strip
    long long expectedLength = 0; // frames in the source, as it says before decoding

private:
    bool settleIndexed(FrameSource& source, const Asked& asked);
    bool planMovingSlit(FrameSource& source, const Asked& asked);
    Outcome narrowToPart(FrameSource& source, const Asked& asked);
    bool checkLength(const Asked& asked, long long longestSide);

    FrameRange range;
    bool frameBound = false; // progress in frames rather than seconds
    double start = 0;
    double end = 0;
    long long takenCount = 0;
    Failure failed;
};
