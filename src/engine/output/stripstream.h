#pragma once

#include "output/outputfile.h"
#include "output/stripwriter.h"

#include <QString>

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <string>

// A strip of rows written to its file while it is made: each batch of rows goes out as soon as
// no band can change it, so memory stays bounded however long the strip grows. The height is
// known only at the end: the format's row writer (StripFormatInfo::stream) takes it then. As with
// every save, the file appears only when finish() succeeds.
class StripStream {
public:
    // `expectedRows`: an estimate (0: unknown), which the format may use (a TIFF, to choose
    // whether it must be a BigTIFF).
    StripStream(const QString& path, StripFormat format, bool replaceExisting, long long expectedRows);
    ~StripStream();
    StripStream(const StripStream&) = delete;
    StripStream& operator=(const StripStream&) = delete;

    // Whether a strip can be written this way.
    static bool canStream(StripFormat format);

    // Appends RGB rows, all as wide as the first. False, with errorString(), on a failure.
    bool write(const cv::Mat& rows);
    // Ends the file and puts it in place; it carries `bandTimesCsv` when its format can.
    // `committed` as for writeStrip().
    bool finish(const std::string& bandTimesCsv, const std::function<void()>& committed = {});
    QString errorString() const { return error; }
    long long rowsWritten() const { return rows; }

private:
    bool start(int width);
    bool fail(const QString& reason);
    // Runs a step of the writer; false, with the reason, when it throws.
    bool attempt(const std::function<void()>& step);

    QString path;
    StripFormat format;
    bool replaceExisting;
    long long expectedRows;
    OutputFile file;
    std::unique_ptr<RowStreamWriter> writer;
    bool failed = false;
    int width = 0;
    long long rows = 0;
    QString error;
};
