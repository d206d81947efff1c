#include "output/stripstream.h"

#include <QFileInfo>

StripStream::StripStream(const QString& path, StripFormat format, bool replaceExisting, long long expectedRows)
    : path(path), format(format), replaceExisting(replaceExisting), expectedRows(expectedRows), file(path)
{
}

StripStream::~StripStream()
{
    if (writer) {
        file.discard(); // what the encoder still writes on closing goes nowhere
        writer.reset();
    }
}

bool StripStream::canStream(StripFormat format)
{
    return stripFormatInfo(format).stream != nullptr;
}

bool StripStream::fail(const QString& reason)
{
    if (error.isEmpty())
        error = file.errorString().isEmpty() ? reason : file.errorString();
    failed = true;
    file.discard();
    return false;
}

bool StripStream::attempt(const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const std::exception& failure) {
        return fail(encoderFailureText(failure));
    }
}

bool StripStream::start(int rowWidth)
{
    if (!replaceExisting && QFileInfo::exists(path))
        return fail(QStringLiteral("the file already exists"));
    if (!file.open())
        return fail(file.errorString());
    width = rowWidth;
    writer = stripFormatInfo(format).stream(file, expectedRows);
    return attempt([&] { writer->start(width); });
}

bool StripStream::write(const cv::Mat& batch)
{
    if (failed)
        return false;
    if (batch.empty())
        return true;
    CV_Assert(batch.type() == CV_8UC3);
    if (!writer && !start(batch.cols))
        return false;
    CV_Assert(batch.cols == width);
    if (!attempt([&] { writer->writeRows(batch); }))
        return false;
    rows += batch.rows;
    return true;
}

bool StripStream::finish(const std::string& bandTimesCsv, const std::function<void()>& committed)
{
    if (failed)
        return false;
    if (rows == 0)
        return fail(QStringLiteral("the picture is empty"));
    const long long longest = stripFormatMaxSide(format);
    if (rows > longest)
        return fail(QStringLiteral("%1 cannot hold a picture %2 rows long (at most %3)")
                        .arg(QString::fromLatin1(stripFormatName(format))).arg(rows).arg(longest));
    if (!attempt([&] { writer->finish(rows, bandTimesCsv); }))
        return false;
    writer.reset();
    return file.commit(replaceExisting, committed) || fail(file.errorString());
}
