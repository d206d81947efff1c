#include "output/tiffwriter.h"

#include "output/encoderfailure.h"
#include "output/matpicture.h"
#include "output/memorysink.h"
#include "output/tilereader.h"
#include "store/machinelimits.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <libdeflate.h>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tiffio.h>

namespace {
// Tiles of this side: what TIFF readers handle well, and a working set of a few rows of tiles.
constexpr int tiffTile = 256;
// A classic TIFF addresses 4 GiB; past this (the pixels, uncompressed, and room for the tables) it
// must be a BigTIFF.
constexpr unsigned long long classicTiffBytes = 0xFFFFFFFFULL - (64ULL << 20);
// A strip written while it is made goes in TIFF strips of this many rows: a few hundred KiB of a
// wide strip, compressed as it fills.
constexpr int tiffRowsPerStrip = 32;
// Fast, as for PNG: a strip is often large.
constexpr int tiffDeflateLevel = 1;
// Below this many bytes of pixels expected, a classic TIFF (4 GiB) holds such a strip even when
// the estimate is several times short.
constexpr double classicTiffExpectedBytes = 1 << 30;

thread_local std::string tiffError;

tmsize_t tiffRead(thandle_t handle, void* data, tmsize_t size)
{
    return static_cast<tmsize_t>(static_cast<ByteSink*>(handle)->read(data, static_cast<size_t>(size)));
}

tmsize_t tiffWrite(thandle_t handle, void* data, tmsize_t size)
{
    return static_cast<ByteSink*>(handle)->write(data, static_cast<size_t>(size)) ? size : -1;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* sink = static_cast<ByteSink*>(handle);
    const long long base = whence == SEEK_CUR ? sink->position() : whence == SEEK_END ? sink->size() : 0;
    const long long to = base + static_cast<long long>(offset);
    return sink->seek(to) ? static_cast<toff_t>(to) : static_cast<toff_t>(-1);
}

int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<toff_t>(static_cast<ByteSink*>(handle)->size()); }
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

void keepTiffError(const char*, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    tiffError = text;
}

void ignoreTiffWarning(const char*, const char*, va_list) {}

// A TIFF being written into `sink`, 8-bit RGB, deflate, in tiles of `tileOrStripRows` a side or in
// strips of that many rows. Null when libtiff refuses; tiffError says why.
TIFF* openTiffForWriting(ByteSink& sink, cv::Size size, bool bigTiff, int tileOrStripRows, bool tiled)
{
    static std::once_flag handlers;
    std::call_once(handlers, [] {
        TIFFSetErrorHandler(keepTiffError);
        TIFFSetWarningHandler(ignoreTiffWarning);
    });
    tiffError.clear();
    TIFF* tiff = TIFFClientOpen("strip", bigTiff ? "w8" : "w", &sink, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                tiffSize, tiffMap, tiffUnmap);
    if (!tiff)
        return nullptr;
    const bool set = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(size.width)) &&
                     TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(size.height)) &&
                     TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) &&
                     TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                     TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                     TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                     TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, tiffDeflateLevel) &&
                     (tiled ? TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tileOrStripRows) &&
                                  TIFFSetField(tiff, TIFFTAG_TILELENGTH, tileOrStripRows)
                            : TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, tileOrStripRows)) &&
                     TIFFSetField(tiff, TIFFTAG_SOFTWARE, "Varnel");
    if (!set) {
        TIFFClose(tiff);
        return nullptr;
    }
    return tiff;
}

bool setTiffBandTimes(TIFF* tiff, const std::string& bandTimesCsv)
{
    // The same table a PNG carries, where a TIFF reader looks for a description of the picture.
    return bandTimesCsv.empty() || TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, bandTimesCsv.c_str());
}



void encodeTiled(const PictureSource& source, ByteSink& sink, bool bigTiff, const std::string& bandTimesCsv)
{
    const cv::Size size = source.size();
    TIFF* tiff = openTiffForWriting(sink, size, bigTiff, tiffTile, true);
    if (!tiff)
        throw EncoderFailure::of(sink, "TIFF", tiffError);
    // Tile by tile; the parts of edge tiles beyond the picture are black.
    std::vector<std::uint8_t> tile(static_cast<size_t>(tiffTile) * tiffTile * 3);
    TileReader tiles(source, tiffTile, tiffTile);
    bool written = true;
    try {
        for (int y = 0; written && y < size.height; y += tiffTile) {
            for (int x = 0; written && x < size.width; x += tiffTile) {
                std::fill(tile.begin(), tile.end(), 0);
                const cv::Mat pixels = tiles.tile(cv::Rect(x, y, std::min(tiffTile, size.width - x), std::min(tiffTile, size.height - y)));
                for (int r = 0; r < pixels.rows; ++r)
                    std::memcpy(tile.data() + static_cast<size_t>(r) * tiffTile * 3, pixels.ptr(r), 3 * static_cast<size_t>(pixels.cols));
                written = TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0),
                                               tile.data(), static_cast<tmsize_t>(tile.size())) >= 0;
            }
        }
    } catch (...) {
        TIFFClose(tiff);
        throw;
    }
    written = written && setTiffBandTimes(tiff, bandTimesCsv) && TIFFFlush(tiff);
    TIFFClose(tiff);
    if (!written)
        throw EncoderFailure::of(sink, "TIFF", tiffError);
}

} // namespace

bool TiffWriter::needsBigTiff(long long width, long long height)
{
    return static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * 3 > classicTiffBytes;
}

void TiffWriter::encode(const PictureSource& source, ByteSink& sink, const std::string& bandTimesCsv)
{
    encodeTiled(source, sink, needsBigTiff(source.size().width, source.size().height), bandTimesCsv);
}

std::vector<std::uint8_t> TiffWriter::encode(const cv::Mat& rgb, bool bigTiff)
{
    MemorySink memory;
    encodeTiled(MatPicture(rgb), memory, bigTiff, std::string());
    return std::move(memory.bytes);
}

TiffWriter::TiffWriter(ByteSink& sink, long long expectedRows) : sink(sink), expectedRows(expectedRows) {}

TiffWriter::~TiffWriter()
{
    if (file)
        TIFFClose(file);
}

void TiffWriter::start(int rowWidth)
{
    width = rowWidth;
    const bool bigTiff = expectedRows <= 0 || 3.0 * width * static_cast<double>(expectedRows) > classicTiffExpectedBytes;
    // Its length is set when the strip is whole; strips past it make libtiff grow its tables.
    file = openTiffForWriting(sink, cv::Size(width, tiffRowsPerStrip), bigTiff, tiffRowsPerStrip, false);
    if (!file)
        throw EncoderFailure::of(sink, "TIFF", tiffError);
}

void TiffWriter::writeRows(const cv::Mat& rows)
{
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    for (int y = 0; y < rows.rows; ++y)
        pending.insert(pending.end(), rows.ptr<std::uint8_t>(y), rows.ptr<std::uint8_t>(y) + rowBytes);
    const std::size_t stripBytes = rowBytes * tiffRowsPerStrip;
    const std::size_t whole = pending.size() / stripBytes;
    if (whole == 0)
        return;
    writeStrips(whole, stripBytes);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole * stripBytes));
}

void TiffWriter::writeStrips(std::size_t count, std::size_t stripBytes)
{
    // Deflate is most of the time a TIFF takes: the strips of a batch are compressed side by side,
    // each on its own, with libdeflate (as Debian's libtiff does, at the same level), then
    // written in order.
    if (compressed.size() < count)
        compressed.resize(count); // kept from batch to batch: their memory is not faulted in anew
    std::atomic<bool> failed{false};
    const std::size_t helpers = count < 4 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(MachineLimits::cores()) - 1, 7);
    // A compressor for each share, kept from batch to batch (each is a few hundred KiB).
    while (compressors.size() < helpers + 1) {
        compressors.emplace_back(libdeflate_alloc_compressor(tiffDeflateLevel), libdeflate_free_compressor);
        if (!compressors.back())
            throw std::bad_alloc();
    }
    const auto compressEvery = [&](std::size_t first, std::size_t stride) {
        libdeflate_compressor* compressor = compressors[first].get();
        for (std::size_t k = first; k < count && !failed; k += stride) {
            const std::size_t bytes = std::min(stripBytes, pending.size() - k * stripBytes);
            compressed[k].resize(libdeflate_zlib_compress_bound(compressor, bytes));
            const std::size_t size = libdeflate_zlib_compress(compressor, pending.data() + k * stripBytes, bytes,
                                                              compressed[k].data(), compressed[k].size());
            failed = failed || size == 0;
            compressed[k].resize(size);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t <= helpers; ++t) {
        try {
            threads.emplace_back(compressEvery, t, helpers + 1);
        } catch (const std::system_error&) {
            compressEvery(t, helpers + 1); // no thread to be had: this one does that share
        }
    }
    compressEvery(0, helpers + 1);
    for (std::thread& thread : threads)
        thread.join();
    if (failed)
        throw std::runtime_error("the TIFF encoder failed");
    for (std::size_t k = 0; k < count; ++k)
        if (TIFFWriteRawStrip(file, static_cast<uint32_t>(strips++), compressed[k].data(),
                              static_cast<tmsize_t>(compressed[k].size())) < 0)
            throw EncoderFailure::of(sink, "TIFF", tiffError);
}

void TiffWriter::finish(long long rows, const std::string& bandTimesCsv)
{
    if (!pending.empty())
        writeStrips(1, pending.size());
    const bool flushed = TIFFSetField(file, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows)) &&
                         setTiffBandTimes(file, bandTimesCsv) && TIFFFlush(file) == 1;
    TIFFClose(file);
    file = nullptr;
    if (!flushed)
        throw EncoderFailure::of(sink, "TIFF", tiffError);
}
