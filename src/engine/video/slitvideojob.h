#pragma once

#include "band/positionpath.h"
#include "run/scan.h"
#include "source/videofile.h"
#include "video/delaymap.h"
#include "video/slitvideosettings.h"

#include <QString>

#include <opencv2/core/types.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

struct SlitVideoResult {
    Failure error;            // none when the video was written
    bool unreadable = false;  // the input could not be read as a video: `error` says why
    cv::Size size;            // of the video's frames, as written (even sides for 4:2:0)
    double frameRate = 0;
    long long framesTaken = 0;   // input frames
    long long framesWritten = 0; // output frames
    QString note;             // a remark to show once (the sound left out, and why)
    std::string timesCsv;     // SlitVideoSink::timesCsv()
};

// Makes one file's slit-scan video: its frames decoded in order (the range and step as for a
// strip), each output frame made and encoded as it comes.
class SlitVideoJob {
public:
    // `scan` names the source, its band and range, the moving slit and the cores the decoder may
    // use; what it makes is the video.
    SlitVideoJob(ScanRequest scan, const SlitVideoSettings& settings);

    // The memory a video's delayed lines take when no limit is given: a quarter of the machine's, as
    // for a strip, but at most half of what is free now, since the ring is taken whole at the start.
    static long long defaultMemoryBudget();

    // The video goes to `output`; `committed` as for OutputFile::commit().
    void writeTo(const QString& output, bool replaceExisting, std::function<void()> committed = {});

    // Why the video cannot be made, as far as can be told before decoding: a time map that cannot
    // be read, or delayed lines that neither memory nor the scratch folder can hold.
    Failure check();
    // Runs to the end (check() first); `progress` as Scan's, then once per frame of the tail.
    SlitVideoResult run(const std::atomic<bool>& cancel, const std::function<void(const ScanProgress&)>& progress);

private:
    // The delays of a delayed video, for frames of `frame`; nothing for a scan.
    Expected<std::optional<DelayMap>> delaysFor(cv::Size frame) const;

    ScanRequest scan;
    SlitVideoSettings settings;
    QString output;
    bool replaceExisting = false;
    std::function<void()> committed;
    // What check() found, kept for run().
    bool checked = false;
    bool unreadable = false;
    VideoFileInfo info;
    std::optional<DelayMap> delays;
};
