#pragma once

#include "output/bytesink.h"

#include <opencv2/core/types.hpp>

#include <stdexcept>
#include <string>

// How an encoder says it failed: the sink's reason when it was the sink ("No space left on
// device"), else the encoder's; a picture too large for the format, with the formats that would do.
class EncoderFailure {
public:
    static std::runtime_error of(const ByteSink& sink, const std::string& encoder, const std::string& reason = {});
    // Throws when a side of `picture` is longer than `limit`.
    static void requireSidesAtMost(cv::Size picture, long long limit, const char* formatName);
};
