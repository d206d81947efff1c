#include "video/scanwindow.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

ScanWindow::ScanWindow(cv::Size frame, Direction direction, AppendSide side)
    : direction(direction), side(side), frameSize(frame)
{
    const bool rows = direction == Direction::Rows;
    // Not Mat::zeros: the expression behind it uses a helper OpenCV sets up on first use, which
    // the thread checker sees unordered when two files start at once.
    lines = cv::Mat(rows ? frame.height : frame.width, rows ? frame.width : frame.height, CV_8UC3, cv::Scalar::all(0));
    frameOfLine.assign(static_cast<size_t>(lines.rows), -1);
}

cv::Mat ScanWindow::fitted(const cv::Mat& band) const
{
    cv::Mat laid = band;
    if (direction == Direction::Columns)
        cv::transpose(band, laid);
    if (laid.cols == lines.cols)
        return laid;
    // A band of another length (an angled slit's) is stretched or shrunk to the window's width.
    cv::Mat resized;
    cv::resize(laid, resized, cv::Size(lines.cols, laid.rows), 0, 0,
               laid.cols > lines.cols ? cv::INTER_AREA : cv::INTER_LINEAR);
    return resized;
}

void ScanWindow::add(const cv::Mat& band, int thickness, long long frame)
{
    cv::Mat joined = fitted(band);
    const int capacity = lines.rows;
    thickness = std::min({thickness, joined.rows, capacity});
    if (thickness <= 0)
        return;
    const size_t lineBytes = lines.step[0];
    const size_t kept = static_cast<size_t>(capacity - thickness);
    // The window's lines are one block: the old ones move over by the band's thickness.
    if (side == AppendSide::Standard) {
        std::memmove(lines.ptr(0), lines.ptr(thickness), kept * lineBytes);
        joined.rowRange(joined.rows - thickness, joined.rows).copyTo(lines.rowRange(capacity - thickness, capacity));
        std::move(frameOfLine.begin() + thickness, frameOfLine.end(), frameOfLine.begin());
        std::fill(frameOfLine.end() - thickness, frameOfLine.end(), frame);
    } else {
        std::memmove(lines.ptr(thickness), lines.ptr(0), kept * lineBytes);
        joined.rowRange(0, thickness).copyTo(lines.rowRange(0, thickness));
        std::move_backward(frameOfLine.begin(), frameOfLine.end() - thickness, frameOfLine.end());
        std::fill(frameOfLine.begin(), frameOfLine.begin() + thickness, frame);
    }
}

const cv::Mat& ScanWindow::picture()
{
    if (direction == Direction::Rows)
        return lines;
    cv::transpose(lines, turned);
    return turned;
}

std::pair<long long, long long> ScanWindow::framesShown() const
{
    long long earliest = -1;
    long long latest = -1;
    for (long long frame : frameOfLine) {
        if (frame < 0)
            continue;
        earliest = earliest < 0 ? frame : std::min(earliest, frame);
        latest = std::max(latest, frame);
    }
    return {earliest, latest};
}
