#pragma once

#include "output/bytesink.h"
#include "store/picturesource.h"

#include <string>

// JPEG through libjpeg, quality 95 as the window always wrote it.
class JpegWriter {
public:
    static constexpr long long maxSide = 65500; // libjpeg's own limit (JPEG_MAX_DIMENSION)
    // Writes an RGB picture to `sink`. Throws std::runtime_error with the reason when it cannot.
    static void encode(const PictureSource& source, ByteSink& sink, const std::string& bandTimesCsv = {});
};
