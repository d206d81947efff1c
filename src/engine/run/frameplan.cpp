#include "run/frameplan.h"

#include "run/partplan.h"
#include "run/scanmessages.h"

#include <QDir>

#include <algorithm>

namespace {
// Runs of fewer pixels than this are not worth a second decoder.
constexpr double smallestSplitRun = 2e8;

double measure(const FrameRange::Bound& bound)
{
    return bound.isFrame ? static_cast<double>(bound.frame) : bound.seconds;
}
} // namespace

FramePlan::Outcome FramePlan::settle(FrameSource& source, bool skipAhead, const Asked& asked)
{
    range = asked.range;
    step = std::max<long long>(range.step, 1);
    expectedLength = source.length();
    frameBound = (range.from && range.from->isFrame) || (range.to && range.to->isFrame) || source.durationSeconds() < 0;
    // A long run is cut at keyframes into parts decoded side by side, one per core, each on one
    // thread: the cores then never wait on one another, as a decoder's frame threads do.
    const cv::Size frame = source.frameSize();
    splittable = !asked.inOrder && asked.cores > 1 &&
                 static_cast<double>(expectedLength) * frame.area() >= smallestSplitRun;
    // A format that may not hold the strip: the frames are counted first, so that it is said
    // before the work, not after.
    const int extent = asked.slice.direction == Direction::Rows ? frame.height : frame.width;
    SliceSettings settled = asked.slice;
    if (asked.centred)
        settled.position = asked.slice.centredIn(extent);
    thickness = frame.empty() ? 1 : settled.thicknessWithin(extent);
    const long long longestSide = asked.format && !frame.empty() ? stripFormatMaxSide(*asked.format) : 0;
    const bool mayNotFit = longestSide > 0 && expectedLength / step * thickness > longestSide / 2;
    // Seeking, frames skipped without decoding and parts need every frame's number before
    // decoding starts, so that each band still tells its frame's.
    const bool movesOverTheRun = asked.moving && asked.moving->spansTheRun();
    const bool needsNumbers = range.from || step > 1 || asked.maxLength > 0 || (asked.part && *asked.part);
    indexed = skipAhead && (needsNumbers || splittable || mayNotFit || movesOverTheRun) && source.index();
    if (skipAhead && needsNumbers && !indexed && source.canReadAgain())
        return Outcome::ReadAgain;
    if (!settleIndexed(source, asked) || !planMovingSlit(source, asked))
        return Outcome::Refused;
    if (asked.part && *asked.part) {
        if (const Outcome narrowed = narrowToPart(source, asked); narrowed != Outcome::Go)
            return narrowed;
    }
    if (!checkLength(asked, longestSide))
        return Outcome::Refused;
    if (indexed)
        source.takeOnly(first, std::max(first, last), step);
    takenCount = indexed && last >= first ? (last - first) / step + 1 : 0;
    start = range.from ? measure(*range.from) : 0.0;
    end = range.to ? measure(*range.to) : frameBound ? static_cast<double>(source.length() - 1) : source.durationSeconds();
    return Outcome::Go;
}

bool FramePlan::settleIndexed(FrameSource& source, const Asked& asked)
{
    if (indexed) {
        const long long count = source.length();
        if (range.from)
            first = range.from->isFrame ? range.from->frame : source.firstFrameFrom(range.from->seconds);
        last = !range.to ? count - 1 : range.to->isFrame ? std::min(range.to->frame, count - 1)
                                                         : source.lastFrameBefore(range.to->seconds);
    }
    // --max-length: the smallest step that keeps the strip within it.
    if (asked.maxLength > 0 && indexed && last >= first)
        step = std::max(1LL, (last - first + asked.maxLength) / asked.maxLength);
    else if (asked.maxLength > 0 && !indexed && source.length() > 0)
        step = std::max(1LL, (source.length() + asked.maxLength - 1) / asked.maxLength);
    return true;
}

bool FramePlan::planMovingSlit(FrameSource& source, const Asked& asked)
{
    // A moving slit moves over the whole run, whichever part of it is made.
    if (!asked.moving || !asked.moving->spansTheRun())
        return true;
    const long long length = source.length();
    if (!indexed && length <= 0) {
        failed = Failure(QStringLiteral("A slit that moves from A to B needs the number of frames: give frames that have a length."));
        return false;
    }
    const long long from = indexed ? first : range.from && range.from->isFrame ? range.from->frame : 0;
    const long long to = indexed                             ? last
                         : range.to && range.to->isFrame ? std::min(range.to->frame, length - 1)
                                                         : length - 1;
    asked.moving->setRun(from, std::max(from, to - (to - from) % step));
    return true;
}

FramePlan::Outcome FramePlan::narrowToPart(FrameSource& source, const Asked& asked)
{
    PartRecord& part = **asked.part;
    if (!indexed) {
        failed = Failure(QStringLiteral("Cannot make part %1 of %2 of %3: its frames cannot be numbered before decoding, "
                                        "so it cannot be cut into parts.")
                             .arg(part.index)
                             .arg(part.count)
                             .arg(QDir::toNativeSeparators(asked.path)));
        return Outcome::Refused;
    }
    const long long taken = last >= first ? (last - first) / step + 1 : 0;
    const std::vector<long long> keyframes = source.keyframes();
    const long long begin = PartPlan::cut(keyframes, first, taken, step, part.count, part.index);
    const long long finish = PartPlan::cut(keyframes, first, taken, step, part.count, part.index + 1);
    const long long wholeFirst = std::max(0LL, first);
    first = wholeFirst + begin * step;
    last = wholeFirst + (finish - 1) * step;
    part.firstFrame = first;
    part.lastFrame = last;
    part.step = step;
    // A part that gets no frame is an empty piece, which the join passes over: an array of any
    // size over any file then works.
    return finish <= begin ? Outcome::EmptyPart : Outcome::Go;
}

bool FramePlan::checkLength(const Asked& asked, long long longestSide)
{
    if (!indexed || longestSide <= 0 || last < first)
        return true;
    const long long bands = (last - first) / step + 1;
    // In pieces, each piece is what the format must hold.
    const long long length = (asked.pieceBands > 0 ? std::min(bands, asked.pieceBands) : bands) * thickness;
    if (length <= longestSide)
        return true;
    failed = Failure(ScanMessages::tooLong(*asked.format, asked.path, length, asked.slice.direction, longestSide, thickness));
    return false;
}

FramePlan::Placed FramePlan::placeOf(long long number, double seconds, bool clockTimes, long long partFirst,
                                     long long partLast) const
{
    if (indexed) {
        if (number < partFirst)
            return Placed::Before;
        if (number > partLast)
            return Placed::Past;
        return (number - first) % step == 0 ? Placed::In : Placed::Before;
    }
    // A range in seconds is of a file's time: a photograph's clock time is not.
    const auto applies = [&](const FrameRange::Bound& bound) { return bound.isFrame || !clockTimes; };
    if (range.from && applies(*range.from) && (range.from->isFrame ? number < range.from->frame : seconds < range.from->seconds))
        return Placed::Before;
    if (range.to && applies(*range.to) && (range.to->isFrame ? number > range.to->frame : seconds >= range.to->seconds))
        return Placed::Past; // nothing later is wanted: read no further
    return Placed::In;
}

double FramePlan::fractionDone(long long used, long long number, double seconds) const
{
    if (takenCount > 0)
        return std::min(1.0, static_cast<double>(used) / takenCount);
    const double at = frameBound ? static_cast<double>(number) : seconds;
    return end > start && at >= 0 ? std::clamp((at - start) / (end - start), 0.0, 1.0) : -1;
}
