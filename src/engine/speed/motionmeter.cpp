#include "speed/motionmeter.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
// Rows kept across the time axis: enough texture for the correlation, few enough to be cheap.
constexpr int crossRows = 128;
// Below this peak the correlation found no clear shift (a blank or changing picture).
constexpr double leastConfidence = 0.08;
// A row that changed by less than this share of its own texture between two frames moved less
// than about a fifth of a pixel along it: still, beside a subject that moved.
constexpr double stillShare = 0.2;
// The rows at each edge of a region that its window leaves out.
int edgeRows(int regionRows)
{
    return regionRows / 20;
}

// Fewer rows than this that changed are too few to measure on alone.
constexpr int fewestMovingRows = 4;

// The rows of both windows where the picture changed; both whole when every row, or too few,
// did.
void keepMovingRows(const cv::Mat& previous, const cv::Mat& current, cv::Mat& keptPrevious, cv::Mat& keptCurrent)
{
    std::vector<int> moving;
    for (int row = 0; row < previous.rows; ++row) {
        const cv::Mat before = previous.row(row);
        const double change = cv::norm(current.row(row), before, cv::NORM_L1);
        const double texture = cv::norm(before.colRange(1, before.cols), before.colRange(0, before.cols - 1), cv::NORM_L1);
        if (change > stillShare * texture)
            moving.push_back(row);
    }
    if (moving.size() == static_cast<size_t>(previous.rows) || moving.size() < static_cast<size_t>(fewestMovingRows)) {
        keptPrevious = previous;
        keptCurrent = current;
        return;
    }
    keptPrevious.create(static_cast<int>(moving.size()), previous.cols, previous.type());
    keptCurrent.create(static_cast<int>(moving.size()), current.cols, current.type());
    for (size_t k = 0; k < moving.size(); ++k) {
        previous.row(moving[k]).copyTo(keptPrevious.row(static_cast<int>(k)));
        current.row(moving[k]).copyTo(keptCurrent.row(static_cast<int>(k)));
    }
}

// The fraction of a pixel that brings `current` onto `previous` shifted by `shift`, from the
// difference and the gradient of the shifted picture (one Gauss-Newton step). The shift is
// interpolated here rather than by warpAffine, which rounds it to a 32nd of a pixel.
double refineStep(const cv::Mat& previous, const cv::Mat& current, double shift, double& gradientEnergy)
{
    // Leave out the columns the shift brings in from outside, and one more each side for the gradient.
    const int margin = static_cast<int>(std::ceil(std::fabs(shift))) + 3;
    const int width = previous.cols - 2 * margin;
    if (width < 4)
        return 0;
    const int whole = static_cast<int>(std::floor(shift));
    const double fraction = shift - whole;
    // moved(x) = previous(x + shift), for x in [margin - 1, margin + width + 1)
    cv::Mat moved;
    const cv::Rect near(margin - 1 + whole, 0, width + 2, previous.rows);
    cv::addWeighted(previous(near), 1 - fraction, previous(near + cv::Point(1, 0)), fraction, 0, moved);
    cv::Mat gradient;
    cv::subtract(moved.colRange(2, width + 2), moved.colRange(0, width), gradient);
    gradient *= 0.5;
    cv::Mat difference;
    cv::subtract(current.colRange(margin, margin + width), moved.colRange(1, width + 1), difference);
    gradientEnergy = gradient.dot(gradient);
    if (gradientEnergy <= 0)
        return 0;
    // current(x) = previous(x + shift + d) ~ moved(x) + d * moved'(x)
    return difference.dot(gradient) / gradientEnergy;
}
} // namespace

cv::Mat MotionMeter::greyWindow(const cv::Mat& region)
{
    cv::Mat grey;
    if (region.channels() == 3)
        cv::cvtColor(region, grey, cv::COLOR_BGR2GRAY);
    else
        grey = region;
    const int margin = edgeRows(grey.rows);
    cv::Mat inner = grey.rowRange(margin, std::max(margin + 1, grey.rows - margin));
    cv::Mat window;
    if (inner.rows > crossRows)
        cv::resize(inner, window, cv::Size(inner.cols, crossRows), 0, 0, cv::INTER_AREA);
    else
        window = inner;
    cv::Mat floating;
    window.convertTo(floating, CV_32F);
    return floating;
}

double MotionMeter::acrossInRegion(const Motion& motion, int regionRows, int windowRows)
{
    return motion.across * (regionRows - 2 * edgeRows(regionRows)) / std::max(1, windowRows);
}

Motion MotionMeter::measure(const cv::Mat& wholePrevious, const cv::Mat& wholeCurrent)
{
    Motion motion;
    if (wholePrevious.empty() || wholePrevious.size() != wholeCurrent.size() || wholePrevious.cols < 8)
        return motion;
    cv::Mat previous;
    cv::Mat current;
    keepMovingRows(wholePrevious, wholeCurrent, previous, current);
    // The whole pixels from the windows at half their size (a quarter of the transform's work);
    // the refinement below then works at full size. phaseCorrelate multiplies its inputs by the
    // window in place, so it gets pictures of its own.
    const cv::Size half(previous.cols / 2, std::max(1, previous.rows / 2));
    cv::Mat smallPrevious;
    cv::Mat smallCurrent;
    cv::resize(previous, smallPrevious, half, 0, 0, cv::INTER_AREA);
    cv::resize(current, smallCurrent, half, 0, 0, cv::INTER_AREA);
    if (hanning.size() != half)
        cv::createHanningWindow(hanning, half, CV_32F);
    double response = 0;
    const cv::Point2d shift = cv::phaseCorrelate(smallPrevious, smallCurrent, hanning, &response);
    // phaseCorrelate: current(x) = previous(x - shift.x); the picture moved by -shift.x.
    double moved = -2 * shift.x;
    double energy = 0;
    for (int step = 0; step < 4; ++step) {
        const double d = refineStep(previous, current, moved, energy);
        if (!std::isfinite(d) || std::fabs(d) > 2)
            break;
        moved += d;
        if (std::fabs(d) < 1e-3)
            break;
    }
    motion.pixels = moved;
    motion.across = -2 * shift.y;
    // The peak's sum over its neighbourhood can pass 1 for a clean shift: 1 is as sure as it gets.
    motion.confidence = std::clamp(response, 0.0, 1.0);
    motion.confident = response >= leastConfidence && energy > 0;
    return motion;
}
