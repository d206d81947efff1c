/*
 * Gives the pixels of an 8-bit RGB TIFF from top to bottom, holding one decoded block of rows at a
 * time. The constructor opens the file, refuses layouts it does not handle and settles the block
 * height; readRows() then copies from the block and has readBlock() decode the next once it is
 * used up. The position only moves forward, so no row is given twice. libtiff's messages collect
 * in `failure`, which failWith() adds to the exception's text.
 */
#include "output/tiffrowreader.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <tiffio.h>

namespace {
// The largest tile side read: 16 times what Varnel writes.
constexpr uint32_t largestTileSide = 4096;

// libtiff's reason for a failure goes to the reader's own text, whatever thread reads.
int keepReadingError(TIFF*, void* reason, const char*, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    *static_cast<std::string*>(reason) = text;
    // Nonzero tells libtiff the message is dealt with, so it does not also go to the process-wide
    // handler that the TIFF writer installs.
    return 1;
}

int ignoreReadingWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}
} // namespace

void TiffRowReader::failWith(const char* what) const
{
    throw std::runtime_error(failure.empty() ? std::string(what) : std::string(what) + ": " + failure);
}

TiffRowReader::TiffRowReader(const QString& path)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // libtiff keeps this pointer while the file is open, so the reader must stay where it is in
    // memory.
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepReadingError, &failure);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreReadingWarning, nullptr);
    file = TIFFOpenExt(QFile::encodeName(path).constData(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!file)
        failWith("it cannot be read as a TIFF");
    // A constructor that throws runs no destructor: a file refused below is closed here.
    auto closeIfRefused = qScopeGuard([this] {
        TIFFClose(file);
        file = nullptr;
    });
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetField(file, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(file, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(file, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(file, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(file, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(file, TIFFTAG_PHOTOMETRIC, &photometric);
    if (samples != 3 || bits != 8 || planar != PLANARCONFIG_CONTIG || photometric != PHOTOMETRIC_RGB || width == 0 ||
        height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        throw std::runtime_error("it is not an 8-bit RGB TIFF as Varnel writes");
    pictureSize = cv::Size(static_cast<int>(width), static_cast<int>(height));
    if (char* description = nullptr; TIFFGetField(file, TIFFTAG_IMAGEDESCRIPTION, &description) && description)
        times = description;
    tiled = TIFFIsTiled(file);
    uint32_t rowsPerBlock = 0;
    if (tiled) {
        uint32_t tileW = 0;
        TIFFGetField(file, TIFFTAG_TILEWIDTH, &tileW);
        TIFFGetField(file, TIFFTAG_TILELENGTH, &rowsPerBlock);
        // Varnel's tiles are 256 a side; a file claiming far larger ones would have a few bytes
        // ask for gigabytes before any pixel is read.
        if (tileW == 0 || rowsPerBlock == 0 || tileW > largestTileSide || rowsPerBlock > largestTileSide)
            throw std::runtime_error("its tiles or strips are damaged");
        tileWidth = static_cast<int>(tileW);
        tileBuffer.resize(static_cast<size_t>(TIFFTileSize(file)));
    } else {
        TIFFGetFieldDefaulted(file, TIFFTAG_ROWSPERSTRIP, &rowsPerBlock);
    }
    // Without a ROWSPERSTRIP tag libtiff gives the largest 32-bit value, so the picture counts as
    // one strip of its full height. A tiled picture of 100 rows with 256-row tiles gets a
    // blockRows of 100.
    blockRows = static_cast<int>(std::min<uint32_t>(rowsPerBlock == 0 ? height : rowsPerBlock, height));
    if (blockRows <= 0 || (tiled && tileWidth <= 0))
        throw std::runtime_error("its tiles or strips are damaged");
    closeIfRefused.dismiss();
}

TiffRowReader::~TiffRowReader()
{
    if (file)
        TIFFClose(file);
}

// Must start on a block boundary, which holds because readRows() calls it only once the previous
// block is used up. With 600 rows in tiles of 256, blocks start at 0, 256 and 512, and the last
// has 88 rows.
void TiffRowReader::readBlock()
{
    blockStart = nextRow;
    const int rows = std::min(blockRows, pictureSize.height - blockStart);
    block.create(rows, pictureSize.width, CV_8UC3);
    failure.clear();
    if (!tiled) {
        const tmsize_t bytes = static_cast<tmsize_t>(rows) * pictureSize.width * 3;
        const uint32_t strip = TIFFComputeStrip(file, static_cast<uint32_t>(blockStart), 0);
        // libtiff writes the rows end to end, so the matrix must have no gaps; fewer bytes than
        // asked for count as damage.
        if (!block.isContinuous() || TIFFReadEncodedStrip(file, strip, block.data, bytes) != bytes)
            failWith("the TIFF is damaged");
        return;
    }
    for (int x = 0; x < pictureSize.width; x += tileWidth) {
        const uint32_t tile = TIFFComputeTile(file, static_cast<uint32_t>(x), static_cast<uint32_t>(blockStart), 0, 0);
        if (TIFFReadEncodedTile(file, tile, tileBuffer.data(), static_cast<tmsize_t>(tileBuffer.size())) < 0)
            failWith("the TIFF is damaged");
        const int columns = std::min(tileWidth, pictureSize.width - x);
        // A view of the buffer, not a copy. Edge tiles are stored full size, so their padding is
        // cut off: at width 600 the third tile gives 88 columns.
        const cv::Mat tilePixels(blockRows, tileWidth, CV_8UC3, tileBuffer.data());
        tilePixels(cv::Rect(0, 0, columns, rows)).copyTo(block(cv::Rect(x, 0, columns, rows)));
    }
}

void TiffRowReader::readRows(cv::Mat& rows, int count)
{
    rows.create(count, pictureSize.width, CV_8UC3);
    for (int done = 0; done < count;) {
        if (nextRow >= pictureSize.height)
            throw std::runtime_error("the TIFF has fewer rows than it says");
        if (block.empty() || nextRow >= blockStart + block.rows)
            readBlock();
        // A request may cross blocks: 300 rows from the start, with blocks of 256, take 256 and
        // then 44, and the next call begins at row 44 of the second block.
        const int from = nextRow - blockStart;
        const int take = std::min(count - done, block.rows - from);
        block.rowRange(from, from + take).copyTo(rows.rowRange(done, done + take));
        done += take;
        nextRow += take;
    }
}
