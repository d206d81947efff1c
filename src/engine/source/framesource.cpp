#include "source/framesource.h"

// A source that cannot do more numbers its frames in order and decodes every one it is asked for.

long long FrameSource::firstFrameFrom(double) const
{
    return 0;
}

long long FrameSource::lastFrameBefore(double) const
{
    return length() - 1;
}

void FrameSource::takeOnly(long long, long long, long long) {}

bool FrameSource::seekToFrame(long long, QString&)
{
    return false;
}

std::unique_ptr<FrameSource> FrameSource::anotherReader(QString&) const
{
    return nullptr;
}

bool FrameSource::useOneCore(int, QString&)
{
    return true;
}
