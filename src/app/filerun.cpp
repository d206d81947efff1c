#include "filerun.h"

#include "decoderslot.h"
#include "guilink.h"
#include "videofile.h"
#include "videoprobe.h"

FileRun::FileRun(int number, const QString& path, std::shared_ptr<GuiLink> link, std::shared_ptr<DecoderSlot> slot,
                 JoinBand joinBand, ReportEnd reportEnd)
    : runNumber(number), slot(std::move(slot))
{
    thread = std::thread([this, path, link = std::move(link), joinBand = std::move(joinBand),
                          reportEnd = std::move(reportEnd)] { decode(path, link, joinBand, reportEnd); });
}

void FileRun::stop()
{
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
        link->post([reportEnd, outcome] { reportEnd(outcome); });
        return;
    }
    {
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
            const unsigned long long band = link->begin([&] { goesOn = joinBand(frame, file.info()); });
            more = band != 0 && !stopped && file.nextFrame();
            if (more)
                file.exchangeFrame(frames[1 - inHand]);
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
