// --time-map: a picture read as the delays of a 320x240 frame, after the image library.
#include "fuzzinput.h"
#include "video/delaymap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const cv::Size frame(320, 240);
    const Expected<cv::Mat> grey = DelayMap::readGreyPicture(fuzzinput::file(data, size, QStringLiteral("map.png")), frame);
    if (grey && !grey->empty())
        DelayMap::forGreyLevels(*grey, frame, 30);
    return 0;
}
