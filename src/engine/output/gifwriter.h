#pragma once

#include "output/bytesink.h"
#include "store/picturesource.h"

#include <string>

// GIF through giflib, with a palette from libimagequant (a GIF holds 256 colours).
class GifWriter {
public:
    static constexpr long long maxSide = 65535; // stored in 16 bits
    // Writes an RGB picture to `sink`. Throws std::runtime_error with the reason when it cannot.
    static void encode(const PictureSource& source, ByteSink& sink, const std::string& bandTimesCsv = {});
};
