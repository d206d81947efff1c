#include "output/rowreader.h"

#include "output/pngrowreader.h"
#include "output/tiffrowreader.h"

#include <QFile>


std::unique_ptr<RowReader> RowReader::open(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return nullptr;
    }
    const QByteArray start = file.read(8);
    file.close();
    try {
        if (start.startsWith("\x89PNG"))
            return std::make_unique<PngRowReader>(path);
        if (start.startsWith("II") || start.startsWith("MM"))
            return std::make_unique<TiffRowReader>(path);
        error = QStringLiteral("it is neither a PNG nor a TIFF");
    } catch (const std::exception& failure) {
        error = QString::fromStdString(failure.what());
    }
    return nullptr;
}
