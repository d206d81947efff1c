#pragma once

#include "outputfile.h"
#include "stripwriter.h"

#include <QString>

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A strip of rows written to its file while it is made: each batch of rows goes out as soon as
// no band can change it, so memory stays bounded however long the strip grows. The height is
// known only at the end, which neither libpng nor a tiled TIFF allows for: PNG is framed here
// around zlib (the header's height filled in last), TIFF is written in strips, which libtiff
// lets grow. As with every save, the file appears only when finish() succeeds.
class StripStream {
public:
    // `expectedRows`: an estimate (0: unknown), which decides whether a TIFF must be a BigTIFF.
    StripStream(const QString& path, StripFormat format, bool replaceExisting, long long expectedRows);
    ~StripStream();
    StripStream(const StripStream&) = delete;
    StripStream& operator=(const StripStream&) = delete;

    // Whether a strip can be written this way: PNG and TIFF.
    static bool canStream(StripFormat format);

    // Appends RGB rows, all as wide as the first. False, with errorString(), on a failure.
    bool write(const cv::Mat& rows);
    // Ends the file and puts it in place; a PNG also carries `bandTimesCsv`. `committed` as for
    // writeStrip().
    bool finish(const std::string& bandTimesCsv, const std::function<void()>& committed = {});
    QString errorString() const { return error; }
    long long rowsWritten() const { return rows; }

private:
    bool start(int width);
    bool fail(const QString& reason);
    bool writePngChunk(const char type[4], const std::uint8_t* data, std::size_t size);
    bool deflateRows(const cv::Mat& rows);
    bool flushDeflated(bool finishing);
    bool finishPng(const std::string& bandTimesCsv);
    bool finishTiff(const std::string& bandTimesCsv);
    bool writeTiffStrip();

    QString path;
    StripFormat format;
    bool replaceExisting;
    long long expectedRows;
    OutputFile file;
    bool started = false;
    bool failed = false;
    int width = 0;
    long long rows = 0;
    QString error;
    // PNG
    struct Deflater;
    std::unique_ptr<Deflater> deflater;
    std::vector<std::uint8_t> filtered;
    std::vector<std::uint8_t> compressed;
    // TIFF: rows wait for a whole strip
    struct tiff* tiff = nullptr;
    std::vector<std::uint8_t> pending;
    long long tiffStrips = 0;
};
