#pragma once

#include "output/rowreader.h"

#include <cstdio>

struct png_struct_def;
struct png_info_def;

// A PNG read through libpng, a row at a time. Its header and the band times (which Varnel writes
// after the pixels) are found first by walking the chunks, without inflating the pixels.
class PngRowReader final : public RowReader {
public:
    // Throws std::runtime_error with the reason when the file is not a whole 8-bit RGB PNG.
    explicit PngRowReader(const QString& path);
    ~PngRowReader() override;
    PngRowReader(const PngRowReader&) = delete;
    PngRowReader& operator=(const PngRowReader&) = delete;

    cv::Size size() const override { return pictureSize; }
    const std::string& bandTimesCsv() const override { return times; }
    void readRows(cv::Mat& rows, int count) override;

private:
    // Walks the chunks from the signature to IEND: size, kind and band times.
    void readChunks();
    void startPixels();
    // Closes the file and frees libpng's structures.
    void release();

    QString path;
    std::FILE* file = nullptr;
    png_struct_def* png = nullptr;
    png_info_def* info = nullptr;
    cv::Size pictureSize;
    std::string times;
    std::string failure; // libpng's reason, kept by its error callback
};
