#include "source/videoframes.h"

#include "source/videoprobe.h"

#include <QDir>

VideoFrames::VideoFrames(const QString& path, const DecodingOptions& options) : path(path), options(options) {}

bool VideoFrames::open()
{
    return file.open(localPath(path), options);
}

long long VideoFrames::length() const
{
    return indexed ? file.indexedFrameCount() : file.info().frameCount;
}

bool VideoFrames::next(long long& number, double& seconds)
{
    if (!file.nextFrame())
        return false;
    const long long reached = indexed ? file.frameNumber() : counted;
    ++counted;
    // Frames are numbered in the order the file gives them: a frame the packets did not announce,
    // or timestamps that go back, are numbered by counting from the start.
    if (indexed && (reached < 0 || reached <= previous)) {
        numbersBroke = true;
        return false;
    }
    previous = reached;
    const double rate = file.info().frameRate;
    number = reached;
    seconds = file.frameTime() >= 0 ? file.frameTime() : rate > 0 ? reached / rate : -1;
    estimated = file.frameTime() < 0 && seconds >= 0;
    return true;
}

BandSource* VideoFrames::picture(BandOrigin& origin)
{
    origin.estimated = estimated;
    return &file;
}

Failure VideoFrames::failure() const
{
    if (!file.ranOutOfMemory())
        return Failure::none();
    return Failure(QStringLiteral("Not enough memory to decode %1.").arg(QDir::toNativeSeparators(path)));
}

BandSource* VideoFrames::hold()
{
    // The frame before the one held last has been dealt with by now, so its buffers take the next
    // decoding.
    VideoFrame& frame = held[inHand];
    file.exchangeFrame(frame);
    inHand = 1 - inHand;
    return &frame;
}

bool VideoFrames::index()
{
    indexed = file.indexFrames();
    return indexed;
}

Failure VideoFrames::seekToFrame(long long frame)
{
    // A seek that cannot be trusted leaves the file at its start, which the index makes right; one
    // that cannot open the file again (it went away) fails it.
    previous = -1;
    if (file.seekTo(file.indexedFrameTime(frame)) || file.isOpen())
        return Failure::none();
    return Failure(cannotOpenMessage(path, errorText()));
}

Expected<std::unique_ptr<FrameSource>> VideoFrames::anotherReader() const
{
    DecodingOptions oneThread = options;
    oneThread.cores = 1;
    auto other = std::make_unique<VideoFrames>(path, oneThread);
    if (!other->open())
        return Failure(cannotOpenMessage(path, other->errorText()));
    other->file.useIndexOf(file);
    other->indexed = indexed;
    return std::unique_ptr<FrameSource>(std::move(other));
}

Failure VideoFrames::useOneCore(int cores)
{
    const VideoFileInfo& info = file.info();
    if (VideoFile::chosenThreads(info.width, info.height, cores).first == 1)
        return Failure::none();
    options.cores = 1;
    if (file.reopen(options))
        return Failure::none();
    return Failure(cannotOpenMessage(path, errorText()));
}
