#pragma once

#include "band/positionpath.h"
#include "band/stripcomposer.h"
#include "output/livesnapshots.h"
#include "output/stripwriter.h"
#include "parts/partrecord.h"
#include "run/bandsink.h"
#include "run/slitplacement.h"
#include "source/framefeed.h"
#include "source/framesource.h"
#include "source/videoprobe.h"
#include "source/imagesequence.h"
#include "speed/speedcorrector.h"
#include "time/framerange.h"

#include <QString>

#include <opencv2/core/types.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct StripJobProgress {
    long long framesUsed = 0;
    double fraction = -1; // of the range done, 0 to 1; negative when unknown
};

// A further strip of the same frames (see StripJob::addSlit()).
struct StripJobSlitResult {
    StripSnapshot strip;
    cv::Size size;
    BandTimes times;
};

struct StripJobResult {
    QString error;        // empty when a strip was made
    bool unreadable = false; // the file could not be read as a video: `error` says why
    StripSnapshot strip;  // RGB, in memory or partly on disk; nothing when written while made
    cv::Size size;        // the strip's
    bool written = false; // written to its file while it was made (see StripJob::streamTo)
    BandTimes times;      // each band's frame and time, in strip order
    long long framesUsed = 0;     // frames that gave a band
    long long framesWithoutBand = 0; // frames in the range too small for the band
    int damagedFrames = 0;
    QStringList unreadableImages; // of a sequence of images: the names of those skipped
    QString note;         // a remark on the band to show once (an angled slit cut by the frame's edge)
    std::vector<StripJobSlitResult> otherSlits; // the strips of addSlit(), in their order
    long long step = 1;   // every how many frames one was taken
    // With StripJob::makePart(): what the piece says of itself (its frames, its bands' layout).
    std::optional<PartRecord> part;
    // With StripJob::takeSnapshots(): why the last snapshot, the strip as it ended, could not be
    // written (the strip itself was made: the run fails once it is written).
    QString lastSnapshotError;
    // With StripJob::correctSpeed(): the motion each frame was given.
    std::optional<SpeedTable> speeds;
};

// Makes one file's strip, as the window makes it, without a window: decoding and joining on the
// calling thread, band by band.
class StripJob {
public:
    // `centred`: the band sits in the middle of the frame, whatever `slice.position` says.
    StripJob(const QString& path, const SliceSettings& slice, bool centred, const FrameRange& range);

    // The cores the decoder may use, when several jobs share the machine; 0: all.
    void setDecoderCores(int cores) { decoderCores = cores; }
    // The strip is to be written as `format`: a strip longer than it can hold is refused before
    // any frame is decoded, when the file's frames tell it.
    void setOutputFormat(StripFormat format) { outputFormat = format; }
    // The strip is written in pieces of at most this many bands: the format must hold a piece.
    void setPieceBands(long long bands) { pieceBands = bands; }
    // Makes one more strip from the same frames, decoded once: `slice` as for the first (its
    // direction, position and width; side and band kind as the first's).
    void addSlit(const SliceSettings& slice, bool centred) { otherSlits.push_back(PlacedSlit{slice, centred}); }
    // The frames are these still images, in this order, each at its time, rather than the
    // video's (the path then only names the strip, for messages). A path that is a folder, with
    // no images given, is the sequence of the images in it, in name order.
    void useImages(std::vector<ImageSequence::Image> images) { stills = std::move(images); }
    // The frames come from `feed` (the path then only names the strip, for messages). Taken as a
    // video's: the range's frame numbers count the feed's frames, its times are the feed's.
    void useFrames(FrameFeed* feed) { frameFeed = feed; }
    // The band's position moves along `path` (whatever `slice.position` says).
    void setPositionPath(const PositionPath& path) { positionPath = path; }
    // Makes only part `index` (from 0) of `count` of the strip: the frames taken (after the range
    // and step) cut into `count` consecutive runs of nearly equal length, by their numbers in the
    // file's frame index; the parts' strips joined in order are the whole one, band for band.
    // `record` names the input and the settings; the job adds the rest, and a piece it writes
    // while it is made carries the record with its band times.
    void makePart(int index, int count, PartRecord record);
    // The step is chosen so that the strip has at most `bands` bands.
    void setMaxLength(long long bands) { maxLength = bands; }
    // The bytes of strip the job keeps in memory, its parts together, before the oldest go to a
    // scratch file (see StripBuffer); 0: StripBuffer's default.
    void setMemoryBudget(long long bytes) { memoryBudget = bytes; }
    // Writes the strip to `output` as it is made, when it grows downward in rows and `format` is
    // one a StripStream writes (PNG, TIFF); otherwise the result holds the strip as usual. The
    // file appears only at the end; `committed` as for writeStrip().
    void streamTo(const QString& output, StripFormat format, bool replaceExisting, std::function<void()> committed = {});
    bool streams() const;
    // The bands go to `sink` as they are cut, rather than to a strip the job keeps: the frames
    // are decoded in order, in one part, and the result holds no strip. Further slits, a stream
    // and a format's limit do not apply.
    void sendBandsTo(BandSink* sink) { bandSink = sink; }
    // Each frame gives a band as thick as the subject moved across the slit (see SpeedCorrector):
    // the frames are decoded in order, in one part. The slit must be straight and cut a slice.
    void correctSpeed(SpeedCorrection correction) { speedCorrection = std::move(correction); }
    // The strip so far is also written to a file every so often while it is made (see
    // LiveSnapshots): the frames are decoded in order, in one part, and the strip is kept whole
    // rather than streamed. `failed` is told once, from another thread, when one cannot be written.
    void takeSnapshots(SnapshotSettings settings, std::function<void(const QString&)> failed)
    {
        snapshotSettings = std::move(settings);
        snapshotFailed = std::move(failed);
    }
    // The strip's times are race times from this moment of the file (see BandTimes::setZero).
    void setTimeZero(std::optional<double> seconds, BandTimes::ZeroOrigin origin = BandTimes::ZeroOrigin::StartSignal)
    {
        timeZero = seconds;
        zeroOrigin = origin;
    }

    // Runs to the end of the range, or until `cancel` is raised (the result is then an error).
    // `progress` is called after every band, from any of the job's threads (a long run of small
    // frames is decoded in parts side by side).
    StripJobResult run(const std::atomic<bool>& cancel, const std::function<void(const StripJobProgress&)>& progress);

private:
    struct Part;
    struct Attempt;
    // How an attempt at the source ended: with the result, or with the file to be read again from
    // its start without seeking (its frames cannot be numbered from its packets).
    enum class Attempted { Finished, ReadAgain };

    std::unique_ptr<FrameSource> openSource(StripJobResult& result);
    Attempted attempt(Attempt& run);
    // Settles the frames taken (see FramePlan); false when the attempt ends here.
    bool planFrames(Attempt& run);
    // Cuts a long run at keyframes into parts of about equal length, one per core.
    bool splitIntoParts(Attempt& run);
    void shareMemory(Attempt& run);
    // The one frame loop: every frame of the part's source, through the range and step, to the
    // speed stage when there is one and then to the part's sink.
    void readFrames(Attempt& run, Part& part, bool isMain);
    void readCaught(Attempt& run, Part& part, bool isMain);
    // Settles the band on the first frame taken and starts decoding the later parts.
    bool startLaterParts(Attempt& run, Part& main, cv::Size frame);
    // Hands a band to the part's sink, once the one before it is dealt with; `held` when the
    // source can keep the frame while the next is decoded. False when the run is to end there.
    bool deliver(Attempt& run, Part& part, BandSource& band, const SliceSettings& bandSlice, const BandOrigin& origin,
                 bool fromSource);
    bool finishHandedBand(Attempt& run, Part& part);
    // Gives a frame to the part's speed corrector and hands on the bands it settles; with `frame`
    // null, the bands it still holds. False when the run is to end there.
    bool correct(Attempt& run, Part& part, BandSource* frame, const BandOrigin& origin);
    // The speed corrector's findings, into the result.
    void takeSpeeds(const Part& part, StripJobResult& result) const;
    void report(Attempt& run, long long number, double time);
    Attempted collectParts(Attempt& run);
    void finishStrip(Attempt& run);
    // Why a run that read its frames made no strip; empty when it made one.
    QString whyNoStrip(Attempt& run) const;
    // The stream's last rows, and the part's record with them; false with the result's error.
    bool finishStream(Attempt& run);
    // The band of a frame: the job's slice, at the position a moving slit has reached.
    SliceSettings sliceAt(const BandOrigin& origin) const;
    // The strips' times told from the zero, when there is one.
    void setZeroOf(Part& main) const;
    // Hands the strips the main part holds (all parts joined into it) to the result.
    void takeStrips(Part& main, StripJobResult& result) const;
    QString sidewaysMotion(const Part& main) const;

    QString path;
    SliceSettings slice;
    bool centred;
    FrameRange range;
    int decoderCores = 0;
    std::optional<StripFormat> outputFormat;
    long long pieceBands = 0; // 0: one file
    long long maxLength = 0;
    long long memoryBudget = 0;
    std::optional<PartRecord> part;
    struct StreamOutput {
        QString path;
        StripFormat format;
        bool replaceExisting;
        std::function<void()> committed;
    };
    std::optional<StreamOutput> streamOutput;
    std::optional<PositionPath> positionPath;
    std::vector<PlacedSlit> otherSlits;
    std::vector<ImageSequence::Image> stills;
    BandSink* bandSink = nullptr;
    FrameFeed* frameFeed = nullptr;
    std::optional<SpeedCorrection> speedCorrection;
    std::optional<double> timeZero;
    BandTimes::ZeroOrigin zeroOrigin = BandTimes::ZeroOrigin::StartSignal;
    std::optional<SnapshotSettings> snapshotSettings;
    std::function<void(const QString&)> snapshotFailed;
    std::unique_ptr<LiveSnapshots> liveSnapshots; // while a run with snapshots goes on
};
