#include "source/stillimages.h"

#include "source/videoprobe.h"

#include <QDir>
#include <QFileInfo>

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
    if (!file->open(localPath(image.path), oneCore) && file->isStack()) {
        failed = QStringLiteral("Cannot convert %1: %2.")
                     .arg(QDir::toNativeSeparators(image.path), QString::fromStdString(file->errorText()));
        return nullptr;
    }
    if (!file->isOpen() || !file->nextFrame()) {
        unreadable << QFileInfo(image.path).fileName();
        return nullptr;
    }
    origin.clock = true;
    origin.zoneGuessed = !image.zoneKnown;
    return file.get();
}
