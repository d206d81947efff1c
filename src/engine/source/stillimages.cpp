/*
 * Walks a list of images by index and opens a file only when picture() is called, so stepping past
 * an image costs no reading.
 */
#include "source/stillimages.h"

#include "source/videoprobe.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

StillImages::StillImages(std::vector<ImageSequence::Image> images) : images(std::move(images)) {}

bool StillImages::next(long long& number, double& seconds)
{
    if (++at >= length())
        return false;
    number = at;
    seconds = images[static_cast<size_t>(at)].seconds;
    return true;
}

BandSource* StillImages::picture(BandOrigin& origin)
{
    const ImageSequence::Image& image = images[static_cast<size_t>(at)];
    DecodingOptions oneCore;
    oneCore.cores = 1;
    file = std::make_unique<VideoFile>();
    // A refused stack sets failure(); any other image that cannot be read only adds its name to
    // the skipped ones.
    if (!file->open(localPath(image.path), oneCore) && file->isStack()) {
        failed = Failure(QStringLiteral("Cannot convert %1: %2.")
                             .arg(QDir::toNativeSeparators(image.path), QString::fromStdString(file->errorText())));
        return nullptr;
    }
    if (!file->isOpen() || !file->nextFrame()) {
        unreadable << QFileInfo(image.path).fileName();
        return nullptr;
    }
    ++decoded;
    origin.clock = true;
    origin.zoneGuessed = !image.zoneKnown;
    return file.get();
}

BandSource* StillImages::hold()
{
    // The held image outlives later picture() calls, which replace `file` alone, until the next
    // hold().
    held = std::move(file);
    return held.get();
}

Failure StillImages::seekToFrame(long long frame)
{
    // One before the target, because next() advances first: frame 5 stores 4. A frame past the end
    // makes next() return false.
    at = std::clamp(frame, 0LL, length()) - 1;
    return Failure::none();
}

Expected<std::unique_ptr<FrameSource>> StillImages::anotherReader() const
{
    return std::unique_ptr<FrameSource>(std::make_unique<StillImages>(images));
}
