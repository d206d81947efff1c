#pragma once

#include "store/failure.h"
#include "time/bandtimes.h"

#include <QString>

#include <optional>
#include <vector>

// A slit that moves: its position at every frame, going in a straight line from one keyframe to
// the next and staying at the first before it and at the last after it.
class PositionPath {
public:
    // "A:B": from A at the first frame taken to B at the last. "P@T,P@T,...": P at each time T,
    // written as --from takes it (300f, 12.5s, 12.5, mm:ss[.fff]), in increasing order, all frames or
    // all times. A Failure naming the bad item when the text is neither. `signedPositions`:
    // positions may be below 0 (an angled slit's distance from the centre).
    static Expected<PositionPath> parse(const QString& text, bool signedPositions);

    // "A:B" moves over the frames taken, which the run says when it knows them.
    bool spansTheRun() const { return overTheRun; }
    // Its keyframes are at times in seconds (not frame numbers).
    bool keyedBySeconds() const { return !overTheRun && !byFrame; }
    // Keyframes in seconds move this much later (frames' times handed on later by as much).
    void delayTimes(double seconds)
    {
        if (keyedBySeconds())
            for (Keyframe& keyframe : keyframes)
                keyframe.at += seconds;
    }
    void setRun(long long firstFrame, long long lastFrame);

    // The position for a frame, rounded to the nearest whole pixel (halves up).
    int positionAt(const BandOrigin& origin) const;
    // The first keyframe, as written, whose position lies outside [0, extent); empty when none.
    QString itemOutside(int extent) const;

private:
    struct Keyframe {
        double position;
        double at; // a frame number or seconds
        QString text;
    };
    std::vector<Keyframe> keyframes;
    bool byFrame = false;
    bool overTheRun = false;
};
