#pragma once

#include "output/bytesink.h"
#include "output/rowstreamwriter.h"
#include "store/picturesource.h"

#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

// The keyword of the PNG text chunk (zTXt) that holds the strip's band times.
inline constexpr char pngBandTimesKeyword[] = "Varnel band times";
// Readers such as Python's Pillow refuse a text chunk that inflates past 1 MiB. A table larger
// than this goes instead in a private chunk of Varnel's own (`vnTb`: the same CSV, zlib
// compressed), which such readers skip.
inline constexpr std::size_t pngLargestTextTable = 1000000;
inline constexpr char pngBandTimesChunkType[] = "vnTb";
// The band-times chunk of a PNG: its type (zTXt or vnTb) and its data. Throws std::runtime_error
// when zlib fails.
struct PngChunk {
    std::string type;
    std::vector<std::uint8_t> data;
};
PngChunk pngBandTimesChunk(const std::string& bandTimesCsv);
// The band times in a chunk pngBandTimesChunk() made (zTXt or vnTb); empty when the chunk is not
// one of those, does not inflate, or inflates to more than `limit` bytes.
std::string bandTimesOfPngChunk(const PngChunk& chunk, std::size_t limit = SIZE_MAX);
// The band times a PNG file's bytes carry; empty when none.
std::string readPngBandTimes(const std::vector<std::uint8_t>& pngBytes);

// Every PNG Varnel writes, whole or while the strip is made: 8-bit RGB, the Sub filter and fast
// zlib settings (a strip is often large), framed here around zlib because libpng needs the height
// before the first row. The band times follow the pixels. A picture whose height is unknown at
// start() gets it written into its header at finish(), which needs a sink that can seek.
class PngWriter : public RowStreamWriter {
public:
    static constexpr long long maxSide = 0x7FFFFFFFLL; // stored in 31 bits
    static void encode(const PictureSource& source, ByteSink& sink, const std::string& bandTimesCsv = {});

    // `height`: the picture's, when known (0: told at finish()).
    explicit PngWriter(ByteSink& sink, long long height = 0);
    ~PngWriter() override;
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    void start(int width) override;
    void writeRows(const cv::Mat& rows) override;
    void finish(long long rows, const std::string& bandTimesCsv) override;

private:
    void writeChunk(const char type[4], const std::uint8_t* data, std::size_t size);
    void deflateAll(bool finishing);

    ByteSink& sink;
    long long height;
    int width = 0;
    z_stream stream{};
    bool deflating = false;
    std::vector<std::uint8_t> filtered;   // a row with its filter byte
    std::vector<std::uint8_t> compressed; // the IDAT chunk being filled
};
