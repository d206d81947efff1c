/*
 * Chooses the reader for a strip file by its first bytes, not its suffix, and turns the exceptions
 * a reader's constructor throws into a Failure, so a caller of open() has one kind of error to
 * handle.
 */
#include "output/rowreader.h"

#include "output/pngrowreader.h"
#include "output/tiffrowreader.h"

#include <QFile>

Expected<std::unique_ptr<RowReader>> RowReader::open(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure(file.errorString());
    const QByteArray start = file.read(8);
    file.close();
    try {
        if (start.startsWith("\x89PNG"))
            return std::unique_ptr<RowReader>(std::make_unique<PngRowReader>(path));
        if (start.startsWith("II") || start.startsWith("MM"))
            return std::unique_ptr<RowReader>(std::make_unique<TiffRowReader>(path));
        return Failure(QStringLiteral("it is neither a PNG nor a TIFF"));
    } catch (const std::exception& failure) {
        return Failure(QString::fromStdString(failure.what()));
    }
}
