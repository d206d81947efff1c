#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class DecoderSlot;
class GuiLink;
class VideoFrame;
struct VideoFileInfo;

// How a file run ended.
struct FileRunOutcome {
    bool superseded = false; // stopped before its turn to decode: nothing was opened
    bool opened = false;
    QString reason;        // why the file could not be opened
    long long frames = 0;  // frames decoded and handed over
    int damagedFrames = 0; // frames that could not be decoded and were skipped
    bool stills = false;   // the file was a folder of images; damagedFrames counts those unreadable
};

// One conversion of a video file (or of a folder of still images, each a frame, in name order): its own thread, its stop flag and its number. The thread decodes
// every frame from the first and has `joinBand` run on the GUI thread for each. It keeps two
// frames: while the GUI thread cuts the band of one, the next is decoded into the other, and the
// thread waits for that band before it decodes again, so no frame is used by two threads at once.
// `joinBand` may ask the frame for any band and returns false once the run is over. The end is reported through
// `reportEnd`, on the GUI thread, once, after the decoder is gone.
//
// Only one decoder runs at a time: a run waits for the decoder slot before opening its file, and a
// run stopped while it waits leaves at once. Every run reports its end, opened or not, so that its
// owner knows when to join it (the destructor joins).
class FileRun {
public:
    using JoinBand = std::function<bool(VideoFrame&, const VideoFileInfo&)>;
    using ReportEnd = std::function<void(const FileRunOutcome&)>;

    FileRun(int number, const QString& path, std::shared_ptr<GuiLink> link, std::shared_ptr<DecoderSlot> slot,
            JoinBand joinBand, ReportEnd reportEnd);
    // Stops the run and joins its thread. A thread waiting on the GUI thread is released only by
    // the GUI thread or a cut link: destroy a running run there only once the link is cut, or
    // once it has reported its end.
    ~FileRun();
    FileRun(const FileRun&) = delete;
    FileRun& operator=(const FileRun&) = delete;

    int number() const { return runNumber; }
    // The run ends after the band in hand, without an end report anyone waits for.
    void stop();
    bool isStopped() const { return stopped; }

private:
    // A folder's images, one at a time, each handed over as a frame timed when it was taken.
    void decodeStills(const QString& folder, const std::shared_ptr<GuiLink>& link, const JoinBand& joinBand,
                      FileRunOutcome& outcome);
    void decode(const QString& path, const std::shared_ptr<GuiLink>& link, const JoinBand& joinBand,
                const ReportEnd& reportEnd);

    const int runNumber;
    std::atomic<bool> stopped{false};
    std::shared_ptr<DecoderSlot> slot;
    std::thread thread;
};
