#include "source/scriptframes.h"

bool ScriptFrames::next(long long& number, double& seconds)
{
    // A feed hands its frames over decoded: reaching one is taking it.
    if (!feed.next(frame, seconds))
        return false;
    number = ++at;
    return true;
}

BandSource* ScriptFrames::picture(BandOrigin&)
{
    held.emplace(frame);
    return &*held;
}
