#pragma once

#include <opencv2/core/mat.hpp>

// How far the picture moved between two frames along the strip's time axis (x), in pixels, to a
// fraction of a pixel: positive when it moved towards smaller x.
struct Motion {
    double pixels = 0;
    double across = 0;     // how far it moved across the time axis (y), in the window's rows
    double confidence = 0; // the phase correlation's peak, 0 (none) to 1 (a clean shift)
    bool confident = false;
};

// Measures the motion between consecutive grey windows cut around the slit (time axis along x):
// a phase correlation for the whole pixels, then a few steps of gradient descent on the
// difference for the fraction, which the correlation's centroid alone gets wrong by up to a
// tenth of a pixel. Rows of the window where nothing changed (still scenery beside the subject:
// a platform, the sky) are left out, as long as some row did change: they would pull the measure
// towards no motion.
class MotionMeter {
public:
    // The grey window of a frame's region (BGR, time axis along x), its edges left out and its
    // cross axis made shorter: the motion is along x only, and fewer rows make the transform cheap.
    static cv::Mat greyWindow(const cv::Mat& region);
    // `motion.across` (in the window's rows) in the rows of the region the window was cut from.
    static double acrossInRegion(const Motion& motion, int regionRows, int windowRows);
    Motion measure(const cv::Mat& previous, const cv::Mat& current);

private:
    cv::Mat hanning;
};
