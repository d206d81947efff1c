/*
 * Feeds rows to a format's streaming encoder as they arrive and commits the file at the end. The
 * first batch that is not empty starts the encoder and fixes the width for the later ones.
 * Exceptions from the encoder become a Failure, and the first failure is kept, so later calls to
 * write() or finish() return it without touching the encoder.
 */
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

Failure StripStream::fail(const QString& reason)
{
    // The file's own error comes first, as the encoder's may be no more than its consequence.
    if (!error)
        error = Failure(file.errorString().isEmpty() ? reason : file.errorString());
    file.discard();
    return error;
}

Failure StripStream::attempt(const std::function<void()>& step)
{
    try {
        step();
        return Failure::none();
    } catch (const std::exception& failure) {
        return fail(encoderFailureText(failure));
    }
}

Failure StripStream::start(int rowWidth)
{
    if (!replaceExisting && QFileInfo::exists(path))
        return fail(QStringLiteral("the file already exists"));
    if (!file.open())
        return fail(file.errorString());
    width = rowWidth;
    // The format must be one canStream() accepts, as `stream` is null for the others.
    writer = stripFormatInfo(format).stream(file, expectedRows);
    return attempt([&] { writer->start(width); });
}

Failure StripStream::write(const cv::Mat& batch)
{
    if (error || batch.empty())
        return error;
    CV_Assert(batch.type() == CV_8UC3);
    if (!writer)
        if (Failure unstarted = start(batch.cols))
            return unstarted;
    CV_Assert(batch.cols == width);
    if (Failure unwritten = attempt([&] { writer->writeRows(batch); }))
        return unwritten;
    rows += batch.rows;
    return Failure::none();
}

Failure StripStream::finish(const std::string& bandTimesCsv, const std::function<void()>& committed)
{
    if (error)
        return error;
    // This also guards the encoder: without rows it may never have been created.
    if (rows == 0)
        return fail(QStringLiteral("the picture is empty"));
    const long long longest = stripFormatMaxSide(format);
    if (rows > longest)
        return fail(QStringLiteral("%1 cannot hold a picture %2 rows long (at most %3)")
                        .arg(QString::fromLatin1(stripFormatName(format))).arg(rows).arg(longest));
    if (Failure unfinished = attempt([&] { writer->finish(rows, bandTimesCsv); }))
        return unfinished;
    // The encoder may still write to the file while closing, so it goes before the commit.
    writer.reset();
    return file.commit(replaceExisting, committed) ? Failure::none() : fail(file.errorString());
}
