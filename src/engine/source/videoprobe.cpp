#include "source/videoprobe.h"

#include "source/imagesequence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString cannotOpenMessage(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot open %1: the file cannot be read as a video (%2).")
        .arg(QDir::toNativeSeparators(path), reason);
}

VideoProbe probeVideo(const QString& path)
{
    if (QFileInfo(path).isDir()) {
        // A folder of images: its first in name order is the first frame.
        const QStringList images = ImageSequence::inNameOrder(ImageSequence::imagesIn(path));
        if (images.isEmpty()) {
            VideoProbe none;
            none.reason = QStringLiteral("it is a folder with no images (%1)").arg(ImageSequence::kindNames(QStringLiteral(" or ")));
            return none;
        }
        // An image that cannot be read is skipped when the sequence is converted: the first
        // readable one is the first frame.
        VideoProbe probe;
        for (const QString& image : images) {
            probe = probeVideo(image);
            if (probe.readable)
                break;
        }
        if (!probe.readable) {
            probe.reason = QStringLiteral("none of its %1 images can be read").arg(images.size());
            return probe;
        }
        probe.info.frameCount = images.size();
        probe.info.durationSeconds = 0;
        probe.info.frameRate = 0;
        probe.info.stills = true;
        return probe;
    }
    VideoProbe probe;
    VideoFile file;
    if (!file.open(localPath(path))) {
        probe.reason = QString::fromStdString(file.errorText());
        return probe;
    }
    if (!file.nextFrame()) {
        probe.reason = QStringLiteral("no frame could be decoded");
        return probe;
    }
    probe.firstFrame = file.frame();
    probe.info = file.info();
    // The first frame as shown, which a damaged header may not tell.
    probe.info.width = file.size().width;
    probe.info.height = file.size().height;
    probe.readable = !probe.firstFrame.empty();
    if (!probe.readable)
        probe.reason = file.conversionError().empty() ? QStringLiteral("its pixel format cannot be converted")
                                                      : QString::fromStdString(file.conversionError());
    return probe;
}
