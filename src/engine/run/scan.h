#pragma once

#include "band/stripcomposer.h"
#include "run/bandsink.h"
#include "run/scanrequest.h"
#include "source/framesource.h"
#include "speed/speedtable.h"

#include <QString>

#include <opencv2/core/types.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct ScanProgress {
    long long framesUsed = 0;
    double fraction = -1; // of the range done, 0 to 1; negative when unknown
};

// A further strip of the same frames (see ScanRequest::otherSlits).
struct ScanSlitResult {
    StripSnapshot strip;
    cv::Size size;
    BandTimes times;
};

struct ScanResult {
    Failure error;        // none when a strip was made
    bool unreadable = false; // the file could not be read as a video: `error` says why
    StripSnapshot strip;  // RGB, in memory or partly on disk; nothing when written while made
    cv::Size size;        // the strip's
    bool written = false; // written to its file while it was made (see ScanRequest::stream)
    BandTimes times;      // each band's frame and time, in strip order
    long long framesUsed = 0;     // frames that gave a band
    long long framesWithoutBand = 0; // frames in the range too small for the band
    int damagedFrames = 0;
    QStringList unreadableImages; // of a sequence of images: the names of those skipped
    QString note;         // a remark on the band to show once (an angled slit cut by the frame's edge)
    std::vector<ScanSlitResult> otherSlits; // the further slits' strips, in their order
    long long step = 1;   // every how many frames one was taken
    // With a part asked: what the piece says of itself (its frames, its bands' layout).
    std::optional<PartRecord> part;
    // With snapshots asked: why the last snapshot, the strip as it ended, could not be
    // written (the strip itself was made: the run fails once it is written).
    QString lastSnapshotError;
    // With a speed correction: the motion each frame was given.
    std::optional<SpeedTable> speeds;
};

// Makes one strip (and its further slits' strips), as the window makes it, without a window:
// decoding and joining on the calling thread, band by band, with parts decoded side by side on
// threads of its own.
class Scan {
public:
    explicit Scan(ScanRequest request);

    // The strip is written to its file while it is made (see ScanRequest::stream).
    bool streams() const;

    // Runs to the end of the range, or until `cancel` is raised (the result is then an error).
    // `progress` is called after every band, from any of the run's threads (a long run of small
    // frames is decoded in parts side by side).
    ScanResult run(const std::atomic<bool>& cancel, const std::function<void(const ScanProgress&)>& progress);

private:
    struct Part;
    struct Attempt;
    // How an attempt at the source ended: with the result, or with the file to be read again from
    // its start without seeking (its frames cannot be numbered from its packets).
    enum class Attempted { Finished, ReadAgain };

    std::shared_ptr<FrameSource> openSource(ScanResult& result);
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
    void takeSpeeds(const Part& part, ScanResult& result) const;
    void report(Attempt& run, long long number, double time);
    Attempted collectParts(Attempt& run);
    void finishStrip(Attempt& run);
    // Why a run that read its frames made no strip; empty when it made one.
    Failure whyNoStrip(Attempt& run) const;
    // The stream's last rows, and the part's record with them; false with the result's error.
    bool finishStream(Attempt& run);
    // The band of a frame: the job's slice, at the position a moving slit has reached.
    SliceSettings sliceAt(const BandOrigin& origin) const;
    // The strips' times told from the zero, when there is one.
    void setZeroOf(Part& main) const;
    // Hands the strips the main part holds (all parts joined into it) to the result.
    void takeStrips(Part& main, ScanResult& result) const;
    QString sidewaysMotion(const Part& main) const;

    ScanRequest asked;
    // Settled on the first frame: the centred band's position.
    SliceSettings slice;
    std::unique_ptr<LiveSnapshots> liveSnapshots; // while a run with snapshots goes on
};
