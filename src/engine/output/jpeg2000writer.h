#pragma once

#include "output/bytesink.h"
#include "store/picturesource.h"

#include <string>

// JPEG 2000 through OpenJPEG, lossless, in tiles.
class Jpeg2000Writer {
public:
    static constexpr long long maxSide = 0xFFFFFFFFLL;
    // Writes an RGB picture to `sink`. Throws std::runtime_error with the reason when it cannot.
    static void encode(const PictureSource& source, ByteSink& sink, const std::string& bandTimesCsv = {});
};
