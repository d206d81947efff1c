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

Failure FrameSource::seekToFrame(long long)
{
    return Failure(QStringLiteral("Cannot convert: the %1s cannot be sought.").arg(frameWord()));
}

Expected<std::unique_ptr<FrameSource>> FrameSource::anotherReader() const
{
    return Failure(QStringLiteral("Cannot convert: the %1s cannot be read twice.").arg(frameWord()));
}

Failure FrameSource::useOneCore(int)
{
    return Failure::none();
}
