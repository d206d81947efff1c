/*
 * Grows one part's strips a band at a time: startBand() cuts the frame for the main strip and for
 * each further slit, and finishBand() then reports the result, offers the strip for snapshots and
 * streams the rows that have settled. Whatever goes wrong on the way is kept in `failed`, and from
 * then on finishBand() returns false. When a stream is set, finishStream() comes last, after any
 * join(), because it writes all the rows still held.
 */
#include "run/keptstrips.h"

#include "output/livesnapshots.h"
#include "output/stripstream.h"
#include "parts/partrecord.h"
#include "run/scanmessages.h"

#include <QDir>

#include <algorithm>

// `slits` refers to the caller's vector, which must outlive this object; slices settled there
// after construction are the ones startBand() uses.
KeptStrips::KeptStrips(const QString& path, const std::vector<PlacedSlit>& others)
    : path(path), slits(others), otherStrips(others.size())
{
}

void KeptStrips::streamTo(StripStream* rowStream, std::uint32_t* crc, const QString& file)
{
    stream = rowStream;
    pixelsCrc = crc;
    output = file;
}

void KeptStrips::startBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    try {
        // Only the main strip's result counts as joined; what the further slits return is not
        // looked at.
        joined = composer.addBand(frame, slice, origin);
        for (size_t k = 0; k < otherStrips.size(); ++k)
            otherStrips[k].addBand(frame, slits[k].slice, origin);
    } catch (const std::exception& error) {
        // `joined` may still hold the previous band's value here, but finishBand() tests `failed`
        // before reading it.
        fail(error);
    }
}

bool KeptStrips::finishBand(bool& bandJoined)
{
    if (failed)
        return false;
    bandJoined = joined;
    if (joined && liveSnapshots)
        liveSnapshots->offer(composer);
    return !joined || !stream || !streamFinishedLines();
}

Failure KeptStrips::fail(const std::exception& error)
{
    failed = Failure(ScanMessages::cannotGrow(path, error, composer.strip()));
    return failed;
}

Failure KeptStrips::cannotWrite(const Failure& why)
{
    failed = Failure(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(output), why.message()));
    return failed;
}

void KeptStrips::fitBandsTo(const std::function<int(const SliceSettings&)>& crossOf, const SliceSettings& firstSlice)
{
    composer.fitBandsTo(crossOf(firstSlice));
    for (size_t k = 0; k < otherStrips.size(); ++k)
        otherStrips[k].fitBandsTo(crossOf(slits[k].slice));
}

void KeptStrips::setMemoryBudget(long long first, long long eachOther)
{
    composer.strip().setMemoryBudget(first);
    for (StripComposer& other : otherStrips)
        other.strip().setMemoryBudget(eachOther);
}

void KeptStrips::join(const KeptStrips& later, bool atFront)
{
    composer.join(later.composer, atFront);
    for (size_t k = 0; k < otherStrips.size(); ++k)
        otherStrips[k].join(later.otherStrips[k], atFront);
}

Failure KeptStrips::streamLines(int count)
{
    // A few MiB at a time.
    const StripBuffer& strip = composer.strip();
    // At three bytes a pixel, 16 MiB of rows 1920 pixels wide is 16777216 / 5760 = 2912 rows; a
    // row too wide for that still goes one at a time.
    const int step = std::max(1, static_cast<int>((16LL << 20) / (3LL * strip.cols())));
    try {
        for (int done = 0; done < count; done += step) {
            const cv::Mat rows = strip.region(cv::Rect(0, done, strip.cols(), std::min(step, count - done)));
            if (pixelsCrc)
                *pixelsCrc = PartRecord::crcOfRows(*pixelsCrc, rows);
            if (const Failure unwritten = stream->write(rows))
                return cannotWrite(unwritten);
        }
    } catch (const std::exception& error) {
        return fail(error);
    }
    return Failure::none();
}

Failure KeptStrips::streamFinishedLines()
{
    StripBuffer& strip = composer.strip();
    const int finished = strip.finishedFrontLines();
    if (finished <= 0)
        return Failure::none();
    if (Failure unwritten = streamLines(finished))
        return unwritten;
    // Dropped only once written: streamLines() starts at row 0, so the front row must be the first
    // one not yet in the file.
    strip.dropFrontLines(finished);
    return Failure::none();
}

Failure KeptStrips::finishStream(const std::function<std::string()>& timesText, const std::function<void()>& committed)
{
    if (Failure unwritten = streamLines(composer.strip().lines()))
        return unwritten;
    if (const Failure unfinished = stream->finish(timesText(), committed))
        return cannotWrite(unfinished);
    return Failure::none();
}
