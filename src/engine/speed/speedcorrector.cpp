#include "speed/speedcorrector.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace {
// Frames either side of a frame that its speed is the median of.
constexpr size_t smoothingReach = 2;
// The widest window measured around the slit, either side: motions up to about half of it can be
// told apart.
constexpr int windowReach = 256;
// Slower than this the subject is taken as standing still (the noise of a still picture).
constexpr double stillSpeed = 0.05;

double secondsOf(const BandOrigin& origin)
{
    return origin.seconds >= 0 ? origin.seconds : static_cast<double>(origin.frame);
}
} // namespace

SpeedCorrector::SpeedCorrector(SpeedCorrection correction) : correction(std::move(correction)) {}

void SpeedCorrector::take(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin,
                          std::vector<CorrectedBand>& ready)
{
    const cv::Size size = frame.size();
    const int axis = slice.axis();
    const int extent = axis == 0 ? size.height : size.width;
    frameExtent = extent;
    const int margin = extent / 20;
    const int centre = std::clamp(slice.position + (std::max(slice.width, 1) - 1) / 2, 0, extent - 1);
    const int reach = std::max(2, std::min(windowReach, (extent - 2 * margin) / 2));
    const int first = std::clamp(centre - reach, 0, std::max(0, extent - 2 * reach));
    const int last = std::min(extent, first + 2 * reach);

    Held frameHeld;
    const cv::Mat band = frame.band(axis, first, last);
    if (axis == 0)
        cv::transpose(band, frameHeld.region);
    else
        frameHeld.region = band.clone();
    frameHeld.regionStart = first;
    frameHeld.rgb = frame.bandOrderIsRgb();
    frameHeld.slice = slice;
    frameHeld.origin = origin;
    // A file's times are its own, as a motion table's are; clock times count from the first frame.
    if (firstSeconds < 0)
        firstSeconds = origin.clock ? secondsOf(origin) : 0;
    frameHeld.relativeSeconds = secondsOf(origin) - firstSeconds;
    if (correction.source == SpeedCorrection::Source::Measured)
        frameHeld.grey = MotionMeter::greyWindow(frameHeld.region);
    if (!held.empty())
        frameSeconds = frameHeld.relativeSeconds - held.back().relativeSeconds;
    held.push_back(std::move(frameHeld));
    if (held.size() == 1)
        speedLog.add(SpeedSample{held.back().relativeSeconds, 0, 1});
    measureLast();
    // A frame is settled once the frames its speed is smoothed over are measured.
    while (settled + smoothingReach + 1 < held.size()) {
        settle(settled, held[settled + 1].relativeSeconds, true, ready);
        ++settled;
        if (settled > smoothingReach) {
            held.pop_front();
            --settled;
        }
    }
}

void SpeedCorrector::measureLast()
{
    if (held.size() < 2)
        return;
    Held& previous = held[held.size() - 2];
    const Held& current = held.back();
    Motion motion;
    if (correction.source == SpeedCorrection::Source::Table) {
        motion.pixels = tableMotion(previous, current);
        motion.confidence = 1;
        motion.confident = true;
    } else {
        motion = meter.measure(previous.grey, current.grey);
        if (motion.confident) {
            // The window's cross axis is shortened: its motion across, in the frame's pixels.
            const double across = MotionMeter::acrossInRegion(motion, previous.region.rows, previous.grey.rows);
            movedAlong += std::fabs(motion.pixels);
            movedAcross += std::fabs(across);
            netAcross += across;
        }
    }
    previous.motion = motion;
    previous.framesToNext = std::max(1LL, current.origin.frame - previous.origin.frame);
}

double SpeedCorrector::tableMotion(const Held& previous, const Held& current)
{
    // The motion of every frame from the one after `previous` to `current` (a step skips some),
    // each at its time, spaced evenly between the two.
    const SpeedTable& table = correction.table;
    const long long frames = std::max(1LL, current.origin.frame - previous.origin.frame);
    const double interval = (current.relativeSeconds - previous.relativeSeconds) / static_cast<double>(frames);
    const double reach = std::max(0.0, interval) / 2 + 1e-6;
    double pixels = 0;
    for (long long k = 1; k <= frames && failed.isEmpty(); ++k) {
        const double at = previous.relativeSeconds + interval * static_cast<double>(k);
        const SpeedSample* line = table.nearest(at);
        if (at > table.lastSeconds() + reach)
            failed = QStringLiteral("the motion table ends at %1 s, before the frame at %2 s: it must cover every frame taken")
                         .arg(table.lastSeconds(), 0, 'f', 3)
                         .arg(at, 0, 'f', 3);
        else if (at < table.firstSeconds() - reach)
            failed = QStringLiteral("the motion table begins at %1 s, after the frame at %2 s: it must cover every frame taken")
                         .arg(table.firstSeconds(), 0, 'f', 3)
                         .arg(at, 0, 'f', 3);
        else if (std::fabs(line->pixelsPerFrame) > frameExtent)
            failed = QStringLiteral("line %1 of the motion table moves %2 pixels a frame, more than the frame's %3")
                         .arg(line->line)
                         .arg(line->pixelsPerFrame, 0, 'g', 6)
                         .arg(frameExtent);
        else
            pixels += line->pixelsPerFrame;
    }
    return pixels;
}

double SpeedCorrector::smoothedAt(size_t index) const
{
    if (correction.source == SpeedCorrection::Source::Table)
        return held[index].motion ? held[index].motion->pixels : lastSpeed;
    std::vector<double> sure;
    const size_t from = index >= smoothingReach ? index - smoothingReach : 0;
    const size_t to = std::min(held.size() - 1, index + smoothingReach);
    for (size_t k = from; k <= to; ++k)
        if (held[k].motion && held[k].motion->confident)
            sure.push_back(held[k].motion->pixels);
    if (sure.empty())
        return lastSpeed;
    const size_t middle = sure.size() / 2;
    std::nth_element(sure.begin(), sure.begin() + static_cast<long>(middle), sure.end());
    double median = sure[middle];
    if (sure.size() % 2 == 0) {
        const double below = *std::max_element(sure.begin(), sure.begin() + static_cast<long>(middle));
        median = (median + below) / 2;
    }
    return median;
}

void SpeedCorrector::settle(size_t index, double nextSeconds, bool nextSeen, std::vector<CorrectedBand>& ready)
{
    const Held& frame = held[index];
    const double speed = smoothedAt(index);
    lastSpeed = speed;
    // The table's line for a frame is the motion since the frame before: this one's, at the next.
    // Per frame of the file, as a table is read back: a step's motion is shared by its frames.
    if (nextSeen)
        speedLog.add(SpeedSample{nextSeconds, speed / static_cast<double>(frame.framesToNext),
                                 frame.motion ? frame.motion->confidence : 0});
    if (std::fabs(speed) < stillSpeed)
        return;
    (speed > 0 ? forward : backward) += std::fabs(speed);
    const double moved = std::fabs(speed);
    if ((speed > 0) != (forward >= backward)) {
        ++against;
        position -= moved; // backing up: the ground it uncovers again has its lines already
        return;
    }
    // The lines at whole positions along the subject that passed the slit during this frame for
    // the first time.
    const double from = std::max(position, reached);
    const double to = position + moved;
    const double firstLine = std::ceil(from - 1e-9);
    const int lines = to > from ? static_cast<int>(std::ceil(to - 1e-9) - firstLine) : 0;
    const double interval = nextSeconds > frame.relativeSeconds ? nextSeconds - frame.relativeSeconds : frameSeconds;
    if (lines > 0)
        ready.push_back(bandOf(frame, speed, firstLine - position, lines, interval / moved));
    position = to;
    reached = std::max(reached, to);
}

CorrectedBand SpeedCorrector::bandOf(const Held& frame, double speed, double firstLine, int lines,
                                     double secondsPerLine) const
{
    // A part of the subject `u` pixels past the slit (downstream of its motion) crosses it u / speed
    // frames later: line k of the band is the frame's line at the slit plus (first + k) along the motion.
    const cv::Mat& region = frame.region;
    const double slit = frame.slice.position + (std::max(frame.slice.width, 1) - 1) / 2.0 - frame.regionStart;
    const double along = speed > 0 ? 1.0 : -1.0;
    cv::Mat band(region.rows, lines, region.type());
    for (int k = 0; k < lines; ++k) {
        const double x = std::clamp(slit + along * (firstLine + k), 0.0, static_cast<double>(region.cols - 1));
        const int left = std::min(static_cast<int>(x), region.cols - 1);
        const int right = std::min(left + 1, region.cols - 1);
        const double weight = x - left;
        cv::addWeighted(region.col(left), 1 - weight, region.col(right), weight, 0, band.col(k));
    }
    // Lines in time order along the strip's growth: before the strip, the latest comes first.
    if (frame.slice.atFront())
        cv::flip(band, band, 1);
    CorrectedBand corrected;
    if (frame.slice.axis() == 0)
        cv::transpose(band, corrected.picture);
    else
        corrected.picture = band;
    corrected.rgb = frame.rgb;
    corrected.slice = frame.slice;
    corrected.slice.position = 0;
    corrected.slice.width = lines;
    corrected.slice.kind = BandKind::Slice;
    corrected.origin = frame.origin;
    if (frame.origin.seconds >= 0)
        corrected.origin.seconds += firstLine * secondsPerLine;
    corrected.origin.secondsPerLine = secondsPerLine;
    return corrected;
}

void SpeedCorrector::finish(std::vector<CorrectedBand>& ready)
{
    // The last frame has no next one to measure against: it keeps the speed before it.
    if (!held.empty() && !held.back().motion) {
        Motion kept;
        kept.pixels = lastSpeed;
        kept.confident = false;
        held.back().motion = kept;
    }
    for (; settled < held.size(); ++settled) {
        const bool nextSeen = settled + 1 < held.size();
        settle(settled, nextSeen ? held[settled + 1].relativeSeconds : held[settled].relativeSeconds + frameSeconds, nextSeen,
               ready);
    }
    held.clear();
    settled = 0;
}

QString SpeedCorrector::sidewaysMotion(Direction slit) const
{
    // Motion along the slit moves nothing across it; what is measured across it then is the
    // picture's change, not a subject's passing. A few pixels of shake are no such motion.
    if (correction.source != SpeedCorrection::Source::Measured || movedAcross < 10 || movedAcross < 3 * movedAlong)
        return QString();
    // The window's rows are the frame's columns for a slit of rows (it is turned), its rows for one of columns.
    if (slit == Direction::Rows)
        return netAcross > 0 ? QStringLiteral("left") : QStringLiteral("right");
    return netAcross > 0 ? QStringLiteral("up") : QStringLiteral("down");
}

QString SpeedCorrector::note() const
{
    if (against == 0)
        return QString();
    return QStringLiteral("%1 frame%2 moved against the direction most of the motion went and gave no band.")
        .arg(against)
        .arg(against == 1 ? "" : "s");
}
