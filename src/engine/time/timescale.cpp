#include "time/timescale.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {
// Steps a scale may take, in seconds: the first that leaves room between labels is used.
const double secondSteps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30,
                              60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
const long long frameSteps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000};

QString secondsLabel(bool clock, bool race, double seconds, double step)
{
    if (clock) {
        const QString full = BandTimes::timeText(seconds, true); // hh:mm:ss.zzz
        return step >= 60 ? full.left(5) : step >= 1 ? full.left(8) : full;
    }
    QString text = race ? BandTimes::raceText(seconds) : BandTimes::timeText(seconds, false); // m:ss.zzz
    if (step >= 1)
        return text.left(text.size() - 4);
    if (step >= 0.1)
        return text.left(text.size() - 2);
    if (step >= 0.01)
        return text.left(text.size() - 1);
    return text;
}
// How far apart the marks are: in seconds, or in frames (`frames` > 0) where frames stand apart.
struct TickStep {
    double seconds = 0;
    long long frames = 0;
};

// The step that leaves at most `span` labels between the bands `a` and `b`.
// A race time scale (`race`) counts in time down to hundredths, never in frames.
TickStep tickStepFor(const BandOrigin& a, const BandOrigin& b, double span, bool race)
{
    // Frames apart, or times: the unit whose step leaves `spacing` pixels between labels.
    const double frameSpan = std::fabs(static_cast<double>(b.frame - a.frame)) + 1;
    const double timeSpan = std::fabs(b.seconds - a.seconds);
    const bool timed = a.seconds >= 0 && b.seconds >= 0 && timeSpan > 0;
    const double frameDuration = timed && frameSpan > 1 ? timeSpan / (frameSpan - 1) : 0;
    TickStep chosen;
    if (timed) {
        for (const double candidate : secondSteps)
            if (timeSpan / candidate <= span && (!race || candidate >= 0.01)) {
                chosen.seconds = candidate;
                break;
            }
        if (chosen.seconds == 0)
            chosen.seconds = secondSteps[std::size(secondSteps) - 1];
    }
    // Zoomed in past half a second between labels, frames stand apart: count them instead.
    if (!timed || (!race && (chosen.seconds < 0.5 || chosen.seconds < frameDuration))) {
        for (const long long candidate : frameSteps)
            if (frameSpan / static_cast<double>(candidate) <= span) {
                chosen.frames = candidate;
                break;
            }
        if (chosen.frames == 0)
            chosen.frames = frameSteps[std::size(frameSteps) - 1];
    }
    return chosen;
}
} // namespace

namespace {
// The next coarser step of the same unit; false past the coarsest.
bool coarsen(TickStep& step)
{
    if (step.frames > 0) {
        const auto next = std::upper_bound(std::begin(frameSteps), std::end(frameSteps), step.frames);
        if (next == std::end(frameSteps))
            return false;
        step.frames = *next;
        return true;
    }
    const auto next = std::upper_bound(std::begin(secondSteps), std::end(secondSteps), step.seconds * (1 + 1e-9));
    if (next == std::end(secondSteps))
        return false;
    step.seconds = *next;
    return true;
}

// A mark wherever the bucket of the time (or frame) changes, at the start of the band where it
// does, labelled with the step it crosses (strips stacked either way round). One look per screen
// pixel, so the work follows the pixels shown.
std::vector<TimeTick> marksFor(const BandTimes& times, double firstOffset, double lastOffset, double pixelsPerLine,
                               const TickStep& chosen, bool race)
{
    std::vector<TimeTick> ticks;
    const double step = chosen.seconds;
    const long long frameStep = chosen.frames;
    const auto bucketOf = [&](const BandOrigin& origin) {
        return frameStep > 0 ? static_cast<double>(origin.frame / frameStep)
                             : std::floor(times.fromZero(origin.seconds) / step + 1e-9);
    };
    const double perPixel = 1 / pixelsPerLine;
    long long previousBand = -1;
    double previousBucket = 0;
    for (double offset = std::max(0.0, firstOffset); offset < lastOffset; offset += perPixel) {
        const long long band = times.bandAt(offset);
        if (band < 0 || band == previousBand)
            continue;
        const BandOrigin& origin = times.origin(band);
        if (frameStep == 0 && origin.seconds < 0)
            continue;
        const double bucket = bucketOf(origin);
        const bool exact = frameStep > 0 ? origin.frame % frameStep == 0
                                         : std::fabs(times.fromZero(origin.seconds) - bucket * step) < 1e-6;
        if (previousBand < 0 ? exact : bucket != previousBucket) {
            const double crossed = previousBand < 0 ? bucket : std::max(bucket, previousBucket);
            TimeTick tick;
            tick.offset = static_cast<double>(times.start(band));
            tick.label = frameStep > 0 ? QString::number(static_cast<long long>(crossed) * frameStep)
                                       : secondsLabel(origin.clock, race, crossed * step, step);
            ticks.push_back(tick);
        }
        previousBand = band;
        previousBucket = bucket;
    }
    return ticks;
}
} // namespace

std::vector<TimeTick> timeTicks(const BandTimes& times, double firstOffset, double lastOffset, double pixelsPerLine,
                                double spacing)
{
    if (times.isEmpty() || pixelsPerLine <= 0 || lastOffset <= firstOffset)
        return {};
    const long long firstBand = std::max(0LL, times.bandAt(std::max(0.0, firstOffset)));
    long long lastBand = times.bandAt(lastOffset - 1e-9);
    if (lastBand < 0)
        lastBand = times.count() - 1;
    const BandOrigin& a = times.origin(std::min(firstBand, lastBand));
    const BandOrigin& b = times.origin(std::max(firstBand, lastBand));
    const double pixels = (lastOffset - firstOffset) * pixelsPerLine;
    const bool race = times.zero() && !a.clock;
    TickStep chosen = tickStepFor(a, b, pixels / std::max(1.0, spacing), race);
    // Every mark of a step is shown, or the step is too fine: the next coarser one is taken, so
    // that the labels are always whole steps (0:00, 0:01, 0:02, never a mark left out between).
    for (;;) {
        std::vector<TimeTick> ticks = marksFor(times, firstOffset, lastOffset, pixelsPerLine, chosen, race);
        bool roomy = true;
        for (size_t k = 1; k < ticks.size() && roomy; ++k)
            roomy = std::fabs(ticks[k].offset - ticks[k - 1].offset) * pixelsPerLine >= spacing - 1e-6;
        if (roomy || !coarsen(chosen))
            return ticks;
    }
}

cv::Mat withTimeScale(const cv::Mat& rgb, const BandTimes& times, int growthAxis)
{
    constexpr int font = cv::FONT_HERSHEY_SIMPLEX;
    constexpr double fontScale = 0.4;
    constexpr int tickLength = 6;
    const cv::Scalar ink(20, 20, 20);
    int baseline = 0;
    const cv::Size textSize = cv::getTextSize("00:00:00.000", font, fontScale, 1, &baseline);
    const bool rows = growthAxis == 0;
    const int across = rows ? textSize.width + tickLength + 8 : textSize.height + baseline + tickLength + 8;
    const double length = rows ? rgb.rows : rgb.cols;
    // Labels at least a label apart along the scale.
    const double spacing = rows ? textSize.height * 2.5 : textSize.width * 1.3;
    const std::vector<TimeTick> ticks = timeTicks(times, 0, length, 1.0, spacing);

    cv::Mat out(rows ? rgb.rows : rgb.rows + across, rows ? rgb.cols + across : rgb.cols, CV_8UC3,
                cv::Scalar(245, 245, 245));
    rgb.copyTo(out(cv::Rect(rows ? across : 0, rows ? 0 : across, rgb.cols, rgb.rows)));
    for (const TimeTick& tick : ticks) {
        const int at = static_cast<int>(tick.offset);
        const std::string label = tick.label.toStdString();
        if (rows) {
            cv::line(out, {across - tickLength, at}, {across - 1, at}, ink, 1);
            const int y = std::clamp(at + textSize.height / 2, textSize.height, std::max(textSize.height, out.rows - 2));
            cv::putText(out, label, {2, y}, font, fontScale, ink, 1, cv::LINE_AA);
        } else {
            cv::line(out, {at, across - tickLength}, {at, across - 1}, ink, 1);
            const int width = cv::getTextSize(label, font, fontScale, 1, &baseline).width;
            const int x = std::clamp(at - width / 2, 0, std::max(0, out.cols - width));
            cv::putText(out, label, {x, textSize.height + 2}, font, fontScale, ink, 1, cv::LINE_AA);
        }
    }
    return out;
}
