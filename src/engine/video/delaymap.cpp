/*
 * Works out a delay for each pixel, from a slope over the lines or from a grey picture, and packs
 * the delays into runs. Both makers fill a full-size matrix and hand it to fromDelays(), which
 * picks rows or columns as lines and records the depths that decide how much a delayed video must
 * store. readGreyPicture() prepares the picture for the grey variant and limits its size before
 * decoding.
 */
#include "video/delaymap.h"

#include "source/videoprobe.h"

#include <QFile>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <limits>

namespace {
// The size a PNG claims, from its header (its first chunk, at a fixed place); empty for any other
// file. A picture the decoder was not let allocate has no size of its own to tell.
cv::Size claimedPngSize(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Eight bytes of signature, four of chunk length and four of chunk type put the width at byte
    // 16 and the height at byte 20.
    const QByteArray head = file.read(24);
    if (head.size() < 24 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        return {};
    const auto bigEndian = [&](int at) {
        long long value = 0;
        for (int k = 0; k < 4; ++k)
            value = value << 8 | static_cast<unsigned char>(head[at + k]);
        // Four bytes can hold more than an int; such a size is capped, which still leaves it too
        // large for readGreyPicture().
        return static_cast<int>(std::min<long long>(value, std::numeric_limits<int>::max()));
    };
    return cv::Size(bigEndian(16), bigEndian(20));
}

long long lineDelay(long long line, long long lines, const LineDelay& delay)
{
    const long long from = delay.numerator >= 0 ? line : lines - 1 - line;
    const long long numerator = delay.numerator >= 0 ? delay.numerator : -delay.numerator;
    return from * numerator / delay.denominator;
}
} // namespace

long long DelayMap::largestDelay(cv::Size frame, const LineDelay& delay)
{
    const long long lines = delay.lines == Direction::Rows ? frame.height : frame.width;
    // The delay only rises or only falls along the lines, so the larger of the two ends is the
    // maximum.
    return lines > 0 ? std::max(lineDelay(0, lines, delay), lineDelay(lines - 1, lines, delay)) : 0;
}

DelayMap DelayMap::forLines(cv::Size frame, const LineDelay& delay)
{
    cv::Mat delays(frame, CV_32S);
    const bool rows = delay.lines == Direction::Rows;
    const int lines = rows ? frame.height : frame.width;
    for (int y = 0; y < frame.height; ++y) {
        int* row = delays.ptr<int>(y);
        for (int x = 0; x < frame.width; ++x)
            row[x] = static_cast<int>(lineDelay(rows ? y : x, lines, delay));
    }
    return fromDelays(delays);
}

// Level 0 gives no delay and 255 gives exactly maxDelay; with maxDelay 10, level 128 gives (2560 +
// 255) / 510 = 5. The product is taken in 64 bits so that a large maxDelay cannot overflow it.
DelayMap DelayMap::forGreyLevels(const cv::Mat& grey, cv::Size frame, int maxDelay)
{
    cv::Mat fitted;
    if (grey.size() == frame)
        fitted = grey;
    else
        cv::resize(grey, fitted, frame, 0, 0, cv::INTER_AREA);
    cv::Mat delays(frame, CV_32S);
    for (int y = 0; y < frame.height; ++y) {
        const uchar* level = fitted.ptr<uchar>(y);
        int* row = delays.ptr<int>(y);
        // floor(g * N / 255 + 1/2), in whole numbers
        for (int x = 0; x < frame.width; ++x)
            row[x] = static_cast<int>((2LL * level[x] * maxDelay + 255) / 510);
    }
    return fromDelays(delays);
}

Expected<cv::Mat> DelayMap::readGreyPicture(const QString& path, cv::Size frame)
{
    // Read as a still image is read for a strip: one frame through FFmpeg. A map four times the
    // frame's side or more gains nothing, and a small file may claim gigapixels: the decoder
    // never allocates past that.
    const long long widest = 4LL * std::max(frame.width, 256);
    const long long tallest = 4LL * std::max(frame.height, 256);
    VideoFile file;
    DecodingOptions oneCore;
    oneCore.cores = 1;
    // This limits the area alone: a long, thin picture can pass it, so the sides are compared
    // separately below.
    oneCore.maxPixels = widest * tallest;
    const bool opened = file.open(localPath(path), oneCore);
    cv::Size size = opened ? cv::Size(file.info().width, file.info().height) : cv::Size();
    // When opening failed, the header may still tell the size, and the user then reads that the
    // picture is too large instead of the decoder's reason. That is why the size is tested before
    // `opened`.
    if (size.empty())
        size = claimedPngSize(path);
    if (size.width > widest || size.height > tallest)
        return Failure(QStringLiteral("it is %1x%2, far larger than the %3x%4 frame; give it at the frame's size")
                           .arg(size.width).arg(size.height).arg(frame.width).arg(frame.height));
    if (!opened)
        return Failure(QString::fromStdString(file.errorText()));
    if (!file.nextFrame())
        return Failure(QStringLiteral("it holds no picture"));
    cv::Mat grey;
    try {
        cv::cvtColor(file.frame(), grey, cv::COLOR_BGR2GRAY);
    } catch (const cv::Exception& failure) {
        return Failure(QString::fromStdString(failure.msg));
    }
    return grey;
}

std::vector<int> DelayMap::versionsKept() const
{
    std::vector<int> versions(deepestOfLine);
    // A line without delay reads nothing from the ring while input lasts, but the tail needs its
    // last version.
    for (int& kept : versions)
        kept = std::max(kept, 1);
    return versions;
}

DelayMap DelayMap::fromDelays(const cv::Mat& delays)
{
    // Each line keeps as many versions as its largest delay: store along whichever way keeps fewer.
    std::vector<long long> rowDeepest(static_cast<size_t>(delays.rows), 0);
    std::vector<long long> columnDeepest(static_cast<size_t>(delays.cols), 0);
    for (int y = 0; y < delays.rows; ++y) {
        const int* row = delays.ptr<int>(y);
        for (int x = 0; x < delays.cols; ++x) {
            rowDeepest[static_cast<size_t>(y)] = std::max<long long>(rowDeepest[static_cast<size_t>(y)], row[x]);
            columnDeepest[static_cast<size_t>(x)] = std::max<long long>(columnDeepest[static_cast<size_t>(x)], row[x]);
        }
    }
    // Compares the bytes of both layouts, up to a common factor. For 3 rows of 4 pixels delayed 0,
    // 1, 2, 3, rows cost 3 * 3 * 4 = 36 and columns (0 + 1 + 2 + 3) * 3 = 18, so columns win; a
    // tie stays with rows.
    long long byRows = 0;
    long long byColumns = 0;
    for (long long deepest : rowDeepest)
        byRows += deepest * delays.cols;
    for (long long deepest : columnDeepest)
        byColumns += deepest * delays.rows;

    DelayMap map;
    map.transposed = byColumns < byRows;
    cv::Mat lines = delays;
    if (map.transposed)
        cv::transpose(delays, lines);
    map.length = lines.cols;
    map.maxDelayFrames = 0;
    map.minDelayFrames = std::numeric_limits<int>::max();
    map.runsOfLine.resize(static_cast<size_t>(lines.rows));
    map.deepestOfLine.resize(static_cast<size_t>(lines.rows), 0);
    for (int y = 0; y < lines.rows; ++y) {
        const int* delay = lines.ptr<int>(y);
        std::vector<Run>& runs = map.runsOfLine[static_cast<size_t>(y)];
        for (int x = 0; x < lines.cols; ++x) {
            // Neighbours with equal delays join one run: 2, 2, 3 becomes [0, 2) with delay 2 and
            // [2, 3) with delay 3. The runs cover the line without gaps, so compose() fills every
            // pixel.
            if (runs.empty() || runs.back().delay != delay[x])
                runs.push_back(Run{x, x + 1, delay[x]});
            else
                runs.back().last = x + 1;
            map.deepestOfLine[static_cast<size_t>(y)] = std::max(map.deepestOfLine[static_cast<size_t>(y)], delay[x]);
            map.minDelayFrames = std::min(map.minDelayFrames, delay[x]);
        }
        map.maxDelayFrames = std::max(map.maxDelayFrames, map.deepestOfLine[static_cast<size_t>(y)]);
    }
    // Without pixels the minimum is still at its starting value, above the maximum; both then
    // become 0.
    if (map.minDelayFrames > map.maxDelayFrames)
        map.minDelayFrames = 0;
    return map;
}
