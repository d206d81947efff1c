/*
 * Decodes a video, or a folder of images, on its own thread and hands each frame to the GUI thread
 * through the `GuiLink`. The constructor starts `decode()`, which waits for the shared decoder
 * slot, then either reads a video with two alternating frames or leaves a folder to
 * `decodeStills()`. Both fill a `FileRunOutcome`, posted as the last step. `stopped` is the one
 * flag shared between the threads; it is looked at before decoding goes on, so a stop takes effect
 * between frames.
 */
#include "filerun.h"

#include "decoderslot.h"
#include "guilink.h"
#include "videofile.h"
#include "videoprobe.h"
#include "imagesequence.h"

#include <QFileInfo>

FileRun::FileRun(int number, const QString& path, std::shared_ptr<GuiLink> link, std::shared_ptr<DecoderSlot> slot,
                 JoinBand joinBand, ReportEnd reportEnd)
    : runNumber(number), slot(std::move(slot))
{
    // Started in the body, once the members `decode()` uses are set. The lambda owns its path and
    // callbacks, but uses `this`, which is why the destructor has to join.
    thread = std::thread([this, path, link = std::move(link), joinBand = std::move(joinBand),
                          reportEnd = std::move(reportEnd)] { decode(path, link, joinBand, reportEnd); });
}

void FileRun::stop()
{
    // The flag is set before the wake-up, so a thread waiting for the slot finds it set when it
    // looks again.
    stopped = true;
    slot->wakeAll();
}

FileRun::~FileRun()
{
    stop();
    if (thread.joinable())
        thread.join();
}

void FileRun::decode(const QString& path, const std::shared_ptr<GuiLink>& link, const JoinBand& joinBand,
                     const ReportEnd& reportEnd)
{
    FileRunOutcome outcome;
    // One decoder at a time: the previous run lets go of its file (and its decoder threads) first.
    if (!slot->acquire(stopped)) {
        outcome.superseded = true;
        // `outcome` is captured by value, since this function has returned by the time the GUI
        // thread may run the report. The slot was never acquired, so it is not released.
        link->post([reportEnd, outcome] { reportEnd(outcome); });
        return;
    }
    if (QFileInfo(path).isDir()) {
        decodeStills(path, link, joinBand, outcome);
    } else {
        VideoFile file;
        DecodingOptions decoding;
        decoding.lowPriority = true;
        outcome.opened = file.open(localPath(path), decoding);
        if (!outcome.opened)
            outcome.reason = QString::fromStdString(file.errorText());
        VideoFrame frames[2];
        int inHand = 0;
        bool more = outcome.opened && !stopped && file.nextFrame();
        if (more)
            file.exchangeFrame(frames[inHand]);
        while (more) {
            bool goesOn = false;
            VideoFrame& frame = frames[inHand];
            // Starts the band without waiting for it. The lambda refers to `goesOn` and `frame` on
            // this stack, so the loop must pass `finish()` before it leaves or reuses them.
            const unsigned long long band = link->begin([&] { goesOn = joinBand(frame, file.info()); });
            more = band != 0 && !stopped && file.nextFrame();
            // Goes into the frame not in use: while the band is cut from `frames[0]`, the next
            // picture lands in `frames[1]`, and `inHand` then flips to 1.
            if (more)
                file.exchangeFrame(frames[1 - inHand]);
            // `goesOn` is written on the GUI thread, so it is read only after `finish()` has
            // succeeded.
            if (!link->finish(band) || !goesOn)
                break;
            inHand = 1 - inHand;
        }
        outcome.frames = file.framesRead();
        outcome.damagedFrames = file.damagedFrames();
    } // the decoder and its threads are gone before the slot is free and the end is reported
    slot->release();
    link->post([reportEnd, outcome] { reportEnd(outcome); });
}

void FileRun::decodeStills(const QString& folder, const std::shared_ptr<GuiLink>& link, const JoinBand& joinBand,
                           FileRunOutcome& outcome)
{
    outcome.stills = true;
    const std::vector<ImageSequence::Image> images =
        ImageSequence::ordered(ImageSequence::imagesIn(folder), false);
    outcome.opened = !images.empty();
    if (!outcome.opened) {
        outcome.reason = QStringLiteral("it is a folder with no images (JPEG, PNG, TIFF or WebP)");
        return;
    }
    DecodingOptions oneCore;
    oneCore.cores = 1;
    VideoFrame frame;
    long long handed = 0;
    for (size_t index = 0; index < images.size() && !stopped; ++index) {
        VideoFile file;
        if (!file.open(localPath(images[index].path), oneCore) || !file.nextFrame()) {
            // An unreadable image costs only itself: it is counted and the run goes on.
            ++outcome.damagedFrames;
            continue;
        }
        file.exchangeFrame(frame);
        // The index counts unreadable images, `handed` does not: if the second of three fails, the
        // third gets index 2 and count 2.
        frame.setPlace(images[index].seconds, static_cast<long long>(index), ++handed);
        VideoFileInfo info = file.info();
        info.frameCount = static_cast<long long>(images.size());
        info.durationSeconds = 0;
        info.frameRate = 0;
        info.stills = true;
        info.clockZoneGuessed = !images[index].zoneKnown;
        bool goesOn = false;
        // Waits for the band before the next image is opened, so one `frame` is enough here.
        if (!link->runAndWait([&] { goesOn = joinBand(frame, info); }) || !goesOn)
            break;
    }
    outcome.frames = handed;
}
