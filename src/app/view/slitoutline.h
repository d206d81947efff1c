#pragma once

#include "band/slicesettings.h"
#include "dialogs/slitchoice.h"

#include <opencv2/core/mat.hpp>

// Outlines on a preview picture the band a conversion or a recording will cut from it.
class SlitOutline {
public:
    // The band `band` names: its rectangle, or the whole frame for a band mode that takes the
    // whole frame's means.
    static void markBand(cv::Mat& picture, const SliceSettings& band, const cv::Scalar& colour, int thickness);
    // The band the form and the Slit dialog choose: a tilted slit's lines at its angle, a moving
    // slit where it starts and where it ends.
    static void markSlit(cv::Mat& picture, const SliceSettings& form, const SlitChoice& slit, const cv::Scalar& colour,
                         int thickness);
};
