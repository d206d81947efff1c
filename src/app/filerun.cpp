#include "filerun.h"

#include "guilink.h"
#include "videofile.h"
#include "videoprobe.h"

FileRun::FileRun(int number, const QString& path, std::shared_ptr<GuiLink> link, JoinBand joinBand,
                 ReportEnd reportEnd, std::unique_ptr<FileRun> previousRun)
    : runNumber(number), previous(std::move(previousRun))
{
    if (previous)
        previous->stop();
    thread = std::thread([this, path, link = std::move(link), joinBand = std::move(joinBand),
                          reportEnd = std::move(reportEnd)] { decode(path, link, joinBand, reportEnd); });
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
    // One decoder at a time: the previous run lets go of its file (and its decoder threads) first.
    previous.reset();
    if (stopped)
        return; // superseded while waiting: nothing was opened, nobody waits for a report
    FileRunOutcome outcome;
    {
        VideoFile file;
        outcome.opened = file.open(localPath(path), true);
        if (!outcome.opened)
            outcome.reason = QString::fromStdString(file.errorText());
        while (outcome.opened && !stopped && file.nextFrame()) {
            bool goesOn = false;
            if (!link->runAndWait([&] { goesOn = joinBand(file); }) || !goesOn)
                break;
        }
        outcome.frames = file.framesRead();
        outcome.damagedFrames = file.damagedFrames();
    } // the decoder and its threads are gone before the end is reported
    link->post([reportEnd, outcome] { reportEnd(outcome); });
}
