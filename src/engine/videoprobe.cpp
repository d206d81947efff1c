/*
 * Opens a video just long enough to decode its first frame, and returns that picture with the
 * file's data or the reason there is none.
 */
#include "videoprobe.h"

#include <QFile>

std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

VideoProbe probeVideo(const QString& path)
{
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
    // Conversion to BGR can fail after a good decode; the picture is then empty, although info is
    // already filled in.
    probe.readable = !probe.firstFrame.empty();
    if (!probe.readable)
        probe.reason = file.conversionError().empty() ? QStringLiteral("its pixel format cannot be converted")
                                                      : QString::fromStdString(file.conversionError());
    return probe;
}
