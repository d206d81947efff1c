/*
 * Converts in two steps, depth first and channels second, so the colour conversions see only 8-bit
 * pixels; two channels, or more than four, leave the result empty.
 */
#include "band/bgrframe.h"

#include <opencv2/imgproc.hpp>

cv::Mat toBgrFrame(const cv::Mat& frame)
{
    if (frame.empty() || frame.type() == CV_8UC3)
        return frame;
    cv::Mat eightBit = frame;
    if (frame.depth() != CV_8U)
        frame.convertTo(eightBit, CV_8U);
    cv::Mat bgr;
    if (eightBit.channels() == 1)
        cv::cvtColor(eightBit, bgr, cv::COLOR_GRAY2BGR);
    else if (eightBit.channels() == 4)
        cv::cvtColor(eightBit, bgr, cv::COLOR_BGRA2BGR);
    else if (eightBit.channels() == 3)
        bgr = eightBit;
    return bgr;
}
