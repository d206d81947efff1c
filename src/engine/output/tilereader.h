#pragma once

#include "store/picturesource.h"

#include <opencv2/core/mat.hpp>

// Tiles in row-major order, each read from a stripe of whole tile rows read a few MiB at a time:
// an encoder never has a picture on disk whole in memory.
class TileReader {
public:
    // What an encoder reads of the picture at a time.
    static constexpr long long readingBytes = 16LL << 20;
    // Whole rows of a picture `width` wide, as many as fit in the reading size.
    static int rowsPerRead(int width);

    TileReader(const PictureSource& source, int tileWidth, int tileHeight);
    cv::Mat tile(const cv::Rect& area);

private:
    const PictureSource& source;
    int tileWidth;
    int tileHeight;
    cv::Mat stripe;
    cv::Rect stripeArea;
};
