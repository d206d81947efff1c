#pragma once

#include "band/positionpath.h"
#include "band/slicesettings.h"
#include "output/livesnapshots.h"
#include "output/stripwriter.h"
#include "parts/partrecord.h"
#include "run/slitplacement.h"
#include "source/imagesequence.h"
#include "speed/speedcorrector.h"
#include "time/bandtimes.h"
#include "time/framerange.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BandSink;
class FrameFeed;
class FrameSource;

// Everything a run may be asked, as one value: where its frames come from, its slits and band,
// the frames it takes, the speed and zero of its times, what it makes, and the memory and cores
// it may use. Each front end fills one in from its own words; Scan does the rest.
struct ScanRequest {
    // --- Source ---
    // The video file or folder of images; with `images` or `frames` it only names the strip in
    // messages. A folder, with no images given, is the sequence of the images in it, in name order.
    QString path;
    // Still images, in this order, each at its time.
    std::vector<ImageSequence::Image> images;
    // Frames a script holds, taken as a video's: the range's numbers count them, their times are
    // the feed's.
    FrameFeed* frames = nullptr;
    // Frames from a source of the caller's own making (a live camera), read once as they come;
    // `path` names them in messages.
    std::shared_ptr<FrameSource> source;

    // --- Slits and band ---
    SliceSettings slice;
    bool centred = false; // the band sits in the middle of the frame, whatever `slice.position` says
    // More strips from the same frames, decoded once: each its own direction, position and width;
    // side and band kind as the first's.
    std::vector<PlacedSlit> otherSlits;
    // The band's position moves along this path (whatever `slice.position` says).
    std::optional<PositionPath> movingSlit;

    // --- Frames taken ---
    FrameRange range;
    long long maxLength = 0; // the step is chosen so that the strip has at most this many bands; 0: none

    // --- Times ---
    // Each frame gives a band as thick as the subject moved across the slit (see SpeedCorrector):
    // the slit must be straight and cut a slice.
    std::optional<SpeedCorrection> speed;
    // The strip's times are race times from this moment of the file (see BandTimes::setZero).
    std::optional<double> zero;
    BandTimes::ZeroOrigin zeroOrigin = BandTimes::ZeroOrigin::StartSignal;

    // --- What it makes ---
    // The strip is to be written as `format`: a strip longer than it can hold is refused before
    // any frame is decoded, when the source's frames tell it.
    std::optional<StripFormat> format;
    long long pieceBands = 0; // written in pieces of at most this many bands: the format must hold a piece
    // Written to its file as it is made, when it grows downward in rows and the format is one a
    // StripStream writes (PNG, TIFF); otherwise the result holds the strip as usual. The file
    // appears only at the end; `committed` as for writeStrip().
    struct Stream {
        QString path;
        StripFormat format = StripFormat::Png;
        bool replaceExisting = false;
        std::function<void()> committed;
    };
    std::optional<Stream> stream;
    // Only this part of the strip (see addPart()).
    std::optional<PartRecord> part;
    // The bands go to this sink as they are cut, rather than to a strip the run keeps: the frames
    // are decoded in order, in one part, and the result holds no strip.
    BandSink* bands = nullptr;
    // The strip so far is also written to a file every so often while it is made (see
    // LiveSnapshots); `failed` is told once, from another thread, when one cannot be written.
    struct Snapshots {
        SnapshotSettings settings;
        std::function<void(const QString&)> failed;
    };
    std::optional<Snapshots> snapshots;

    // --- Resources ---
    // The bytes of strip the run keeps in memory, its parts together, before the oldest go to a
    // scratch file (see StripBuffer); 0: StripBuffer's default.
    long long memoryBudget = 0;
    int decoderCores = 0; // the cores the decoder may use, when several runs share the machine; 0: all

    void addSlit(const SliceSettings& other, bool otherCentred) { otherSlits.push_back(PlacedSlit{other, otherCentred}); }
    // Only part `index` (from 0) of `count` of the strip: the frames taken (after the range and
    // step) cut into `count` consecutive runs of nearly equal length, by their numbers in the
    // source's frame index; the parts' strips joined in order are the whole one, band for band.
    // `record` names the input and the settings; the run adds the rest, and a piece it writes
    // while it is made carries the record with its band times.
    void addPart(int index, int count, PartRecord record);
};
