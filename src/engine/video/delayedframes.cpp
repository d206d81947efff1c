/*
 * Puts each output frame together from stretches of earlier input lines, taken from the current
 * frame or from the ring. add() is called for the input frames in order, then addTail() for the
 * frames after their end; both go through compose().
 */
#include "video/delayedframes.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>

DelayedFrames::DelayedFrames(DelayMap map, cv::Size frame, long long memoryBudget, const QString& scratchFolder)
    : map(std::move(map)), frameSize(frame),
      ring(this->map.lineLength() * 3, this->map.versionsKept(), memoryBudget, scratchFolder)
{
}

void DelayedFrames::add(const cv::Mat& frame, cv::Mat& output)
{
    const cv::Mat* lines = &frame;
    if (map.alongColumns()) {
        cv::transpose(frame, turned);
        lines = &turned;
    }
    const long long t = taken;
    // Composing comes before keeping, as frame t overwrites the oldest version still needed: with
    // depth 3, frame 5 goes into slot 2, where version 2 = 5 - 3 lies.
    compose(t, *lines, output);
    for (int line = 0; line < map.lineCount(); ++line)
        ring.keep(line, t, lines->ptr<std::uint8_t>(line));
    ++taken;
}

void DelayedFrames::addTail(long long tail, cv::Mat& output)
{
    compose(taken + tail, cv::Mat(), output);
}

void DelayedFrames::compose(long long t, const cv::Mat& currentLines, cv::Mat& output)
{
    cv::Mat& lines = map.alongColumns() ? composed : output;
    lines.create(map.lineCount(), map.lineLength(), CV_8UC3);
    // In the tail there is no current frame, so `shown` stays below t and each line comes from the
    // ring.
    const long long last = currentLines.empty() ? taken - 1 : t;
    for (int line = 0; line < map.lineCount(); ++line) {
        std::uint8_t* to = lines.ptr<std::uint8_t>(line);
        for (const DelayMap::Run& run : map.runs(line)) {
            const long long shown = std::clamp<long long>(t - run.delay, 0, last);
            const std::uint8_t* from =
                shown == t ? currentLines.ptr<std::uint8_t>(line) : ring.version(line, shown);
            std::memcpy(to + run.first * 3, from + run.first * 3, static_cast<size_t>(run.last - run.first) * 3);
        }
    }
    if (map.alongColumns())
        cv::transpose(composed, output);
}

std::pair<long long, long long> DelayedFrames::inputsShown(long long t) const
{
    // Before the first frame this keeps the upper limit at 0, as std::clamp needs limits in order.
    const long long last = std::max<long long>(taken - 1, 0);
    return {std::clamp<long long>(t - map.largest(), 0, last), std::clamp<long long>(t - map.smallest(), 0, last)};
}
