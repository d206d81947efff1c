#pragma once

#include "output/rowreader.h"

#include <vector>

struct tiff;

// A TIFF read through libtiff a row of tiles (or a strip) at a time: Varnel writes whole strips
// in tiles and strips made as they grow in TIFF strips. The band times are its ImageDescription.
class TiffRowReader final : public RowReader {
public:
    // Throws std::runtime_error with the reason when the file is not an 8-bit RGB TIFF.
    explicit TiffRowReader(const QString& path);
    ~TiffRowReader() override;
    TiffRowReader(const TiffRowReader&) = delete;
    TiffRowReader& operator=(const TiffRowReader&) = delete;

    cv::Size size() const override { return pictureSize; }
    const std::string& bandTimesCsv() const override { return times; }
    void readRows(cv::Mat& rows, int count) override;

private:
    // Decodes the next row of tiles or strip into `block`.
    void readBlock();
    [[noreturn]] void failWith(const char* what) const;

    struct tiff* file = nullptr;
    cv::Size pictureSize;
    std::string times;
    bool tiled = false;
    int blockRows = 0;   // rows per tile row or strip
    int tileWidth = 0;
    cv::Mat block;       // the decoded rows, RGB
    int blockStart = 0;  // the picture row of block's first row
    int nextRow = 0;     // the next row readRows() gives
    std::vector<unsigned char> tileBuffer;
    std::string failure; // libtiff's reason for the failure in hand
};
