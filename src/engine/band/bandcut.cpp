/*
 * Cuts one band out of a frame: a slice, a line of means or a mean colour. cutBand looks up the
 * cut for the slice's kind in the bandModes table, and that cut asks the BandSource for the rows
 * or columns it needs. An angled slice goes through slitLineIn, which finds the samples all its
 * parallel lines have inside the frame, and cutAngled interpolates them. The average reuses the
 * slice cut and reduces its result to one line. A cut that gets no pixels returns false.
 */
#include "band/bandcut.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {
// sin and cos of whole right angles exactly, so that 0 and 90 degrees take whole pixels.
double snapped(double value)
{
    // The cosine of 90 degrees comes out near 6e-17, and rangeAlong's test for a step of exactly 0
    // would miss it.
    if (std::abs(value) < 1e-12)
        return 0;
    if (std::abs(std::abs(value) - 1) < 1e-12)
        return value > 0 ? 1 : -1;
    return value;
}

// The t for which `origin` + t * `step` lies inside [0, extent - 1] along one axis.
bool rangeAlong(double origin, double step, int extent, double& low, double& high)
{
    // Without movement along this axis every t has the same coordinate, so the answer is all or
    // nothing and `low` and `high` stay as they are.
    if (step == 0)
        return origin >= -1e-9 && origin <= extent - 1 + 1e-9;
    double a = (0 - origin) / step;
    double b = (extent - 1 - origin) / step;
    if (a > b)
        std::swap(a, b);
    // Narrows the caller's range, so that calls for both axes and several lines intersect. An
    // origin of 10 and a step of 0.5 in an extent of 101 allow t from -20 to 180. The caller must
    // check for an empty range.
    low = std::max(low, a);
    high = std::min(high, b);
    return true;
}

std::uint8_t roundedMean(std::int64_t sum, std::int64_t count)
{
    // Half the count is added to round to nearest: 7 over 2 gives (7 + 1) / 2 = 4. The count must
    // not be 0.
    return static_cast<std::uint8_t>((sum + count / 2) / count);
}

// One line of means along `axis` (0: each column's mean over the rows) of an 8-bit 3-channel picture.
cv::Mat averageLine(const cv::Mat& pixels, int axis)
{
    cv::Mat sums;
    cv::reduce(pixels, sums, axis, cv::REDUCE_SUM, CV_32S);
    const std::int64_t count = axis == 0 ? pixels.rows : pixels.cols;
    cv::Mat line(sums.size(), CV_8UC3);
    const int* sum = sums.ptr<int>();
    std::uint8_t* out = line.ptr<std::uint8_t>();
    for (size_t i = 0; i < 3 * sums.total(); ++i)
        out[i] = roundedMean(sum[i], count);
    return line;
}

cv::Vec3b meanColour(const cv::Mat& pixels)
{
    cv::Mat rowSums;
    cv::reduce(pixels, rowSums, 1, cv::REDUCE_SUM, CV_32S); // a row is at most 8192 * 255
    // 64 bits are needed: 8192 rows of such sums come to about 1.7e10.
    std::int64_t total[3] = {0, 0, 0};
    for (int y = 0; y < rowSums.rows; ++y)
        for (int c = 0; c < 3; ++c)
            total[c] += rowSums.at<cv::Vec3i>(y, 0)[c];
    const std::int64_t count = static_cast<std::int64_t>(pixels.total());
    return cv::Vec3b(roundedMean(total[0], count), roundedMean(total[1], count), roundedMean(total[2], count));
}

cv::Vec3b bilinear(const cv::Mat& pixels, double x, double y)
{
    x = std::clamp(x, 0.0, pixels.cols - 1.0);
    y = std::clamp(y, 0.0, pixels.rows - 1.0);
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    // At the last column or row the neighbour is the pixel itself, so nothing past the edge is
    // read.
    const int x1 = std::min(x0 + 1, pixels.cols - 1);
    const int y1 = std::min(y0 + 1, pixels.rows - 1);
    const double fx = x - x0;
    const double fy = y - y0;
    const cv::Vec3b& a = pixels.at<cv::Vec3b>(y0, x0);
    const cv::Vec3b& b = pixels.at<cv::Vec3b>(y0, x1);
    const cv::Vec3b& c = pixels.at<cv::Vec3b>(y1, x0);
    const cv::Vec3b& d = pixels.at<cv::Vec3b>(y1, x1);
    cv::Vec3b out;
    for (int k = 0; k < 3; ++k) {
        const double value = (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy;
        out[k] = static_cast<std::uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
    }
    return out;
}

bool cutAngled(BandSource& frame, const SliceSettings& slice, cv::Mat& band, int& thickness)
{
    const cv::Size size = frame.size();
    const SlitLine line = slitLineIn(size, slice);
    if (line.samples() <= 0)
        return false;
    thickness = std::max(slice.width, 1);
    // Only the rows the lines cross are asked of the frame.
    double top = size.height;
    double bottom = -1;
    // y changes linearly with t, so a line's highest and lowest points are its two ends.
    for (int k = 0; k < thickness; ++k)
        for (int t : {line.first, line.last}) {
            const double y = line.origin.y + k * line.normal.y + t * line.step.y;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    const int firstRow = std::clamp(static_cast<int>(std::floor(top)), 0, size.height - 1);
    // The end is exclusive and leaves room for the lower neighbour bilinear reads: a bottom of
    // 20.6 gives 21 + 1 = 22, so row 21 is included.
    const int lastRow = std::clamp(static_cast<int>(std::ceil(bottom)) + 1, firstRow + 1, size.height);
    const cv::Mat rows = frame.band(0, firstRow, lastRow);
    if (rows.empty())
        return false;
    const bool asRows = slice.direction == Direction::Rows;
    band.create(asRows ? thickness : line.samples(), asRows ? line.samples() : thickness, CV_8UC3);
    for (int k = 0; k < thickness; ++k)
        for (int t = line.first; t <= line.last; ++t) {
            const double x = line.origin.x + k * line.normal.x + t * line.step.x;
            const double y = line.origin.y + k * line.normal.y + t * line.step.y - firstRow;
            const int i = t - line.first;
            band.at<cv::Vec3b>(asRows ? k : i, asRows ? i : k) = bilinear(rows, x, y);
        }
    return true;
}
} // namespace

SlitLine slitLineIn(cv::Size size, const SliceSettings& slice)
{
    SlitLine line;
    const double radians = slice.angle * M_PI / 180;
    // Counter-clockwise as seen, with y pointing down; samples go left to right, or top to bottom
    // when the line is steeper than 45 degrees.
    cv::Point2d along(snapped(std::cos(radians)), -snapped(std::sin(radians)));
    // Turns the line round where needed: at 90 degrees (0, -1) becomes (0, 1). The normal below
    // comes from the angle itself and is not turned with it.
    if (std::abs(along.x) >= std::abs(along.y) ? along.x < 0 : along.y < 0)
        along = -along;
    line.step = along;
    line.normal = cv::Point2d(snapped(std::sin(radians)), snapped(std::cos(radians)));
    // The centre as a centred band of rows or columns has it, so 0 and 90 degrees are those bands.
    const int width = std::max(slice.width, 1);
    // Halved as integers: a frame 1920 wide and a width of 4 give 958, so at 90 degrees and
    // position 0 the columns are 958 to 961.
    const cv::Point2d centre((size.width - width) / 2 > 0 ? (size.width - width) / 2 : 0,
                             (size.height - width) / 2 > 0 ? (size.height - width) / 2 : 0);
    line.origin = centre + slice.position * line.normal;
    double low = -1e18;
    double high = 1e18;
    // Every line of the slit narrows the same range, so all have equally many samples and the band
    // is a full rectangle.
    for (int k = 0; k < width; ++k) {
        const cv::Point2d origin = line.origin + k * line.normal;
        if (!rangeAlong(origin.x, along.x, size.width, low, high) || !rangeAlong(origin.y, along.y, size.height, low, high))
            return SlitLine{line.origin, line.step, line.normal, 0, -1};
    }
    if (low > high)
        return SlitLine{line.origin, line.step, line.normal, 0, -1};
    // The tolerance keeps a sample that rounding put just past a whole number; bilinear clamps its
    // coordinate back into the frame.
    line.first = static_cast<int>(std::ceil(low - 1e-9));
    line.last = static_cast<int>(std::floor(high + 1e-9));
    return line;
}

namespace {
// The frame's mean colour, `width` lines thick.
bool cutMeanColour(BandSource& frame, const SliceSettings& slice, cv::Mat& band, int& thickness)
{
    const cv::Size size = frame.size();
    const int axis = slice.axis();
    const int width = std::max(slice.width, 1);
    // The slice's position plays no part here.
    const cv::Mat whole = frame.band(axis, 0, axis == 0 ? size.height : size.width);
    if (whole.empty())
        return false;
    thickness = width;
    band = cv::Mat(axis == 0 ? width : size.height, axis == 0 ? size.width : width, CV_8UC3, meanColour(whole));
    return true;
}

// The rows or columns [position, position + width) within the frame; an angled slit's line.
bool cutSlice(BandSource& frame, const SliceSettings& slice, cv::Mat& band, int& thickness)
{
    if (slice.isAngled())
        return cutAngled(frame, slice, band, thickness);
    const int axis = slice.axis();
    const int along = axis == 0 ? frame.size().height : frame.size().width;
    const int first = std::max(slice.position, 0);
    const int last = static_cast<int>(std::min<long long>(static_cast<long long>(slice.position) + std::max(slice.width, 1), along));
    if (first >= last)
        return false; // nothing of the frame lies in the band
    band = frame.band(axis, first, last);
    if (band.empty())
        return false;
    thickness = last - first;
    return true;
}

// One line of means: over the whole frame, or over the band's lines when it is wider than one.
bool cutAverage(BandSource& frame, const SliceSettings& slice, cv::Mat& band, int& thickness)
{
    SliceSettings lines = slice;
    // The means run along rows or columns, so the copy drops the slice's own angle before cutSlice
    // looks at it.
    lines.angle = std::numeric_limits<double>::quiet_NaN();
    if (slice.width <= 1) {
        lines.position = 0;
        lines.width = slice.axis() == 0 ? frame.size().height : frame.size().width;
    }
    if (!cutSlice(frame, lines, band, thickness))
        return false;
    band = averageLine(band, slice.axis());
    thickness = 1;
    return true;
}
} // namespace

// Built on the first call and kept until the program ends, so the references bandMode returns stay
// valid.
const std::vector<BandMode>& bandModes()
{
    static const std::vector<BandMode> modes = {
        {BandKind::Slice, "slice", "Slice", "a_band_slice", "the band of rows or columns", cutSlice},
        {BandKind::Average, "average", "Average", "a_band_average",
         "one line, each pixel the mean of its column, or row, over the whole frame, or over the band when --width "
         "is above 1",
         cutAverage},
        {BandKind::MeanColour, "mean-colour", "Mean Colour", "a_band_mean_colour", "the frame's mean colour, --width thick",
         cutMeanColour},
    };
    return modes;
}

const BandMode& bandMode(BandKind kind)
{
    for (const BandMode& mode : bandModes())
        if (mode.kind == kind)
            return mode;
    // A kind without an entry is cut as the first mode, the slice.
    return bandModes().front();
}

// Refuses an empty frame before any cut runs, as clamping to height - 1 needs at least one row.
// After false, `band` and `thickness` may already have changed.
bool cutBand(BandSource& frame, const SliceSettings& slice, cv::Mat& band, int& thickness)
{
    if (frame.size().empty())
        return false;
    return bandMode(slice.kind).cut(frame, slice, band, thickness);
}
