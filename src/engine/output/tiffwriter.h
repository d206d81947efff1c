#pragma once

#include "output/bytesink.h"
#include "output/rowstreamwriter.h"
#include "store/picturesource.h"

#include <opencv2/core/types.hpp>

#include <memory>
#include <string>
#include <vector>

struct tiff;
struct libdeflate_compressor;

// TIFF through libtiff: 8-bit RGB, deflate, the band times in its ImageDescription; BigTIFF when
// the file could pass 4 GiB. A whole picture is written in tiles; a picture whose height comes
// only at its end (a strip written while it is made) in strips, which libtiff lets grow.
class TiffWriter : public RowStreamWriter {
public:
    static constexpr long long maxSide = 0xFFFFFFFFLL;
    static void encode(const PictureSource& source, ByteSink& sink, const std::string& bandTimesCsv = {});
    static std::vector<std::uint8_t> encode(const cv::Mat& rgb, bool bigTiff);
    static bool needsBigTiff(long long width, long long height);

    // Rows to come: `expectedRows` is an estimate (0: unknown), which decides whether the file
    // must be a BigTIFF.
    TiffWriter(ByteSink& sink, long long expectedRows);
    ~TiffWriter() override;
    void start(int width) override;
    void writeRows(const cv::Mat& rows) override;
    void finish(long long rows, const std::string& bandTimesCsv) override;

private:
    // The first `count` strips of `pending`, `stripBytes` each (the last may be shorter).
    void writeStrips(std::size_t count, std::size_t stripBytes);

    ByteSink& sink;
    long long expectedRows;
    int width = 0;
    struct tiff* file = nullptr;
    std::vector<std::uint8_t> pending; // rows waiting for a whole strip
    std::vector<std::vector<std::uint8_t>> compressed; // a batch's strips, deflated
    std::vector<std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>> compressors;
    long long strips = 0;
};
