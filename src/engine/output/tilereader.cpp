/*
 * Hands an encoder the picture tile by tile, keeping the last stripe read and serving tiles from
 * it until one falls outside.
 */
#include "output/tilereader.h"

#include <algorithm>

int TileReader::rowsPerRead(int width)
{
    return static_cast<int>(std::max(1LL, readingBytes / (3LL * width)));
}

TileReader::TileReader(const PictureSource& source, int tileWidth, int tileHeight)
    : source(source), tileWidth(tileWidth), tileHeight(tileHeight)
{
}

cv::Mat TileReader::tile(const cv::Rect& area)
{
    if ((area & stripeArea) != area) {
        // Tiles of 256 x 256 take 196608 bytes, so 85 of them share one read.
        const int tilesPerRead = static_cast<int>(std::max(1LL, readingBytes / (3LL * tileWidth * tileHeight)));
        const int width = std::min(source.size().width - area.x, tilesPerRead * tileWidth);
        stripeArea = cv::Rect(area.x, area.y, width, area.height);
        stripe = source.read(stripeArea);
    }
    return stripe(area - stripeArea.tl());
}
