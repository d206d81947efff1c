/*
 * Draws onto the preview picture itself. markSlit handles tilted and moving slits and hands the
 * upright cases to markBand, which draws a rectangle along the frame's rows or columns.
 */
#include "view/slitoutline.h"

#include "band/bandcut.h"
#include "controllers/conversioncontroller.h"

#include <opencv2/imgproc.hpp>

#include <vector>

// OpenCV includes both corners of a rectangle, hence the minus one: a band at row 100 with width 5
// is outlined from 100 to 104.
void SlitOutline::markBand(cv::Mat& picture, const SliceSettings& band, const cv::Scalar& colour, int thickness)
{
    // The frame's means come from all of it.
    if (band.kind == BandKind::MeanColour || (band.kind == BandKind::Average && band.width <= 1))
        cv::rectangle(picture, cv::Point(0, 0), cv::Point(picture.cols - 1, picture.rows - 1), colour, thickness);
    else if (band.direction == Direction::Rows)
        cv::rectangle(picture, cv::Point(0, band.position),
                      cv::Point(picture.cols - 1, band.position + band.width - 1), colour, thickness);
    else
        cv::rectangle(picture, cv::Point(band.position, 0),
                      cv::Point(band.position + band.width - 1, picture.rows - 1), colour, thickness);
}

void SlitOutline::markSlit(cv::Mat& picture, const SliceSettings& form, const SlitChoice& slit, const cv::Scalar& colour,
                           int thickness)
{
    if (!slit.isAngled() && !slit.moves) {
        markBand(picture, form, colour, thickness);
        return;
    }
    // A moving slit is outlined where it starts and where it ends.
    const std::vector<int> positions = slit.moves ? std::vector<int>{slit.from, slit.to} : std::vector<int>{form.position};
    const cv::Size frame(picture.cols, picture.rows);
    for (const int position : positions) {
        // A copy per position, so that the form keeps its own position and angle.
        SliceSettings chosen = form;
        chosen.position = position;
        chosen.angle = slit.angle;
        // Only a slice is cut along a tilted line here; other kinds, and a moving slit without a
        // tilt, get the plain outline at this position.
        if (!chosen.isAngled() || chosen.kind != BandKind::Slice) {
            markBand(picture, chosen, colour, thickness);
            continue;
        }
        // A tilted band: its first and last lines, across the frame.
        const SliceSettings band = ConversionController::bandIn(chosen, frame);
        const SlitLine line = slitLineIn(frame, band);
        // No samples means the line misses the frame, so there is nothing to draw.
        if (line.samples() <= 0)
            continue;
        for (const int k : {0, std::max(band.width, 1) - 1}) {
            const cv::Point2d start = line.origin + k * line.normal + line.first * line.step;
            const cv::Point2d end = line.origin + k * line.normal + line.last * line.step;
            cv::line(picture, cv::Point(cvRound(start.x), cvRound(start.y)), cv::Point(cvRound(end.x), cvRound(end.y)),
                     colour, thickness);
        }
    }
}
