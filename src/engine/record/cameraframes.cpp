/*
 * Takes grabbed pictures from the capture one at a time and numbers them from 0, until the tick or
 * the camera ends the run; after that it drains what is still queued.
 */
#include "record/cameraframes.h"

#include "band/bgrframe.h"
#include "record/cameracapture.h"

#include <algorithm>

CameraFrames::CameraFrames(CameraCapture& capture, Tick tick) : capture(capture), tick(std::move(tick)) {}

bool CameraFrames::next(long long& number, double& seconds)
{
    while (!ending) {
        // A wait of 0 ms is raised to 1, so that the loop does not spin.
        const std::optional<std::chrono::milliseconds> wait = tick();
        if (!wait) {
            ending = true;
        } else if (capture.waitFrame(current, std::max(*wait, std::chrono::milliseconds(1)))) {
            number = taken++;
            seconds = current.capturedAt;
            return true;
        } else if (capture.hasEnded()) {
            ending = true;
        }
    }
    // The capture is let go of; what it grabbed before is still the recording's.
    capture.end();
    if (!capture.takeFrame(current))
        return false;
    number = taken++;
    seconds = current.capturedAt;
    return true;
}

BandSource* CameraFrames::picture(BandOrigin& origin)
{
    origin.clock = true;
    // The pointer returned stays good until the next call replaces `held`.
    held.emplace(toBgrFrame(current.img));
    return &*held;
}
