#pragma once

#include "output/outputfile.h"
#include "output/stripwriter.h"
#include "store/failure.h"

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

    // Appends RGB rows, all as wide as the first. After a failure every later call gives it again.
    Failure write(const cv::Mat& rows);
    // Ends the file and puts it in place; it carries `bandTimesCsv` when its format can.
    // `committed` as for writeStrip().
    Failure finish(const std::string& bandTimesCsv, const std::function<void()>& committed = {});
    long long rowsWritten() const { return rows; }

private:
    Failure start(int width);
    // The file goes; the first failure is the one kept (the file's own reason before `reason`).
    Failure fail(const QString& reason);
    // Runs a step of the writer; its reason when it throws.
    Failure attempt(const std::function<void()>& step);

    QString path;
    StripFormat format;
    bool replaceExisting;
    long long expectedRows;
    OutputFile file;
    std::unique_ptr<RowStreamWriter> writer;
    Failure error;
    int width = 0;
    long long rows = 0;
};
