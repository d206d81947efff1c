/*
 * Builds the exceptions encoders throw.
 */
#include "output/encoderfailure.h"

#include "output/stripwriter.h"

#include <algorithm>

std::runtime_error EncoderFailure::of(const ByteSink& sink, const std::string& encoder, const std::string& reason)
{
    // The sink's error goes first: a failed write makes the encoder fail too, and its own reason
    // would hide the cause.
    if (!sink.errorString().isEmpty())
        return std::runtime_error(sink.errorString().toStdString());
    return std::runtime_error(reason.empty() ? "the " + encoder + " encoder failed"
                                             : "the " + encoder + " encoder failed: " + reason);
}

void EncoderFailure::requireSidesAtMost(cv::Size picture, long long limit, const char* formatName)
{
    // A side equal to the limit passes: with 65535, only 65536 and up throw. The longer side picks
    // the formats to suggest.
    if (picture.width > limit || picture.height > limit)
        throw std::runtime_error(std::string(formatName) + " cannot hold a picture of " +
                                 std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                                 " pixels (at most " + std::to_string(limit) + " on a side); " +
                                 formatsThatHold(std::max(picture.width, picture.height)).toStdString() + " can");
}
