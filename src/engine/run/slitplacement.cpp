/*
 * Fits the slits of a run to the size of its frames: centred slits get their position, and slits
 * that miss the frame are refused with a message naming the file. settle() takes the other slits
 * first and then the first one, passing an angled slice on to settleAngled(). Positions are
 * written back into the caller's slits, and some may already be changed when a failure is
 * returned. `note` is filled only for an angled slit that is accepted but does not span the frame.
 */
#include "run/slitplacement.h"

#include "band/bandcut.h"

#include <QDir>

namespace {
// Works on its own copy, so trying a width leaves the caller's settings alone.
SliceSettings widthOf(SliceSettings slice, int width)
{
    slice.width = width;
    return slice;
}

int extentOf(const SliceSettings& slice, cv::Size frame)
{
    // A slit of rows is placed down the frame and one of columns across it: in a 1920x1080 frame
    // the extents are 1080 and 1920.
    return slice.direction == Direction::Rows ? frame.height : frame.width;
}
} // namespace

QString SlitPlacement::outside(cv::Size frame, const QString& path, int position)
{
    return QStringLiteral("Cannot convert %1: position %2 is outside the %3x%4 frame.")
        .arg(QDir::toNativeSeparators(path))
        .arg(position)
        .arg(frame.width)
        .arg(frame.height);
}

Failure SlitPlacement::settle(cv::Size frame, const QString& path, PlacedSlit& first, std::vector<PlacedSlit>& others,
                              const PositionPath* moving, QString& note)
{
    for (PlacedSlit& other : others) {
        const int extent = extentOf(other.slice, frame);
        // Centring comes before the check, which would otherwise judge a position about to be
        // replaced.
        if (other.centred)
            other.slice.position = other.slice.centredIn(extent);
        // Positions count from 0, so one equal to the extent is already outside: 1079 is the last
        // row of 1080. Bands that take no position skip the check.
        if (other.slice.position >= extent && other.slice.takesPosition())
            return Failure(outside(frame, path, other.slice.position));
    }
    SliceSettings& slice = first.slice;
    // An angled slice leaves before the centring and the extent check, because its position is a
    // distance from the centre and may be negative.
    if (slice.isAngled() && slice.kind == BandKind::Slice)
        return settleAngled(frame, path, slice, note);
    const int extent = extentOf(slice, frame);
    if (first.centred)
        slice.position = slice.centredIn(extent);
    if (moving) {
        // A moving slit is judged by its keyframes instead of `slice.position`, which the path
        // overrides. itemOutside() gives the text of an offending keyframe, or an empty one when
        // they fit.
        if (const QString item = moving->itemOutside(extent); !item.isEmpty())
            return Failure(QStringLiteral("Cannot convert %1: --position keyframe '%2' is outside the %3x%4 frame.")
                               .arg(QDir::toNativeSeparators(path), item)
                               .arg(frame.width)
                               .arg(frame.height));
        return Failure::none();
    }
    if (slice.position >= extent && slice.takesPosition())
        return Failure(outside(frame, path, slice.position));
    return Failure::none();
}

Failure SlitPlacement::settleAngled(cv::Size frame, const QString& path, const SliceSettings& slice, QString& note)
{
    // The position is the line's distance from the centre; where it lies is the line's to say.
    const SlitLine line = slitLineIn(frame, slice);
    // Tells a slit that is too wide from one that misses the frame: if a single line at the same
    // place does cross it, the width is to blame. Otherwise the next check reports the miss.
    if (line.samples() <= 0 && slice.width > 1 && slitLineIn(frame, widthOf(slice, 1)).samples() > 0) {
        // The middle line crosses the frame, but its neighbours at the sides do not cross it
        // along a common stretch: tell the widest band that still has one.
        int works = 1;
        // Halves the gap between a width known to work and one known to fail until they are
        // neighbours. With a limit of 12 and a width of 40 it tries 20, 10, 15, 12 and 13, and
        // ends with `works` at 12. This relies on a wider band not regaining a stretch that a
        // narrower one lacks.
        for (int fails = slice.width; fails - works > 1;) {
            const int middle = works + (fails - works) / 2;
            (slitLineIn(frame, widthOf(slice, middle)).samples() > 0 ? works : fails) = middle;
        }
        return Failure(QStringLiteral("Cannot convert %1: the %2 parallel lines of the slit at %3 degrees share no stretch "
                                      "inside the %4x%5 frame; the widest width that does is %6.")
                           .arg(QDir::toNativeSeparators(path))
                           .arg(slice.width)
                           .arg(slice.angle)
                           .arg(frame.width)
                           .arg(frame.height)
                           .arg(works));
    }
    if (line.samples() <= 0)
        return Failure(QStringLiteral("Cannot convert %1: the slit at %2 degrees, %3 pixels from the centre, misses the %4x%5 frame.")
                           .arg(QDir::toNativeSeparators(path))
                           .arg(slice.angle)
                           .arg(slice.position)
                           .arg(frame.width)
                           .arg(frame.height));
    // A line along the frame's side takes all of it; any other is cut by the frame's edges.
    const bool alongASide = line.step.x == 0 || line.step.y == 0;
    // A line with no vertical step runs along the width, so it is measured against that; a
    // vertical one is measured against the height.
    const int side = line.step.y == 0 ? frame.width : frame.height;
    // Only a note, not a failure: the run goes on with a band shorter than the frame's side. A
    // line along a side that takes all of it leaves `note` untouched.
    if (!alongASide || line.samples() < side)
        note = QStringLiteral("%1: the slit at %2 degrees crosses the %3x%4 frame in %5 pixels; the band is those.")
                   .arg(QDir::toNativeSeparators(path))
                   .arg(slice.angle)
                   .arg(frame.width)
                   .arg(frame.height)
                   .arg(line.samples());
    return Failure::none();
}
