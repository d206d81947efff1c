#include "controllers/conversionrun.h"

#include "controllers/decoderslot.h"
#include "controllers/guilink.h"

namespace {
// Hands each band to the GUI thread and lets the run decode the next frame meanwhile.
class LinkedBandSink : public BandSink {
public:
    LinkedBandSink(GuiLink& link, const ConversionRun::JoinBand& joinBand) : link(link), joinBand(joinBand) {}

    void restart() override { handed = 0; }
    void startBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin) override
    {
        const bool first = handed++ == 0;
        joined = false;
        goOn = false;
        ticket = link.begin([this, &frame, slice, origin, first] { joined = joinBand(frame, slice, origin, first, goOn); });
    }
    bool finishBand(bool& bandJoined) override
    {
        // What the GUI thread wrote is read only once finish() has seen it done.
        if (ticket == 0 || !link.finish(ticket))
            return false;
        bandJoined = joined;
        return goOn;
    }

private:
    GuiLink& link;
    const ConversionRun::JoinBand& joinBand;
    long long handed = 0;
    unsigned long long ticket = 0;
    bool joined = false;
    bool goOn = false;
};
} // namespace

ConversionRun::ConversionRun(const ConversionRequest& request, std::shared_ptr<GuiLink> link,
                             std::shared_ptr<DecoderSlot> slot, JoinBand joinBand, ReportEnd reportEnd)
    : slot(std::move(slot))
{
    thread = std::thread([this, request, link = std::move(link), joinBand = std::move(joinBand),
                          reportEnd = std::move(reportEnd)] { convert(request, link, joinBand, reportEnd); });
}

void ConversionRun::stop()
{
    stopped = true;
    slot->wakeAll();
}

ConversionRun::~ConversionRun()
{
    stop();
    if (thread.joinable())
        thread.join();
}

StripJobProgress ConversionRun::progress() const
{
    StripJobProgress now;
    now.framesUsed = framesUsed;
    now.fraction = fraction;
    return now;
}

void ConversionRun::convert(const ConversionRequest& request, const std::shared_ptr<GuiLink>& link,
                            const JoinBand& joinBand, const ReportEnd& reportEnd)
{
    ConversionOutcome outcome;
    // One decoder at a time: the previous run lets go of its file (and its decoder threads) first.
    if (!slot->acquire(stopped)) {
        outcome.superseded = true;
        link->post([reportEnd, outcome] { reportEnd(outcome); });
        return;
    }
    {
        StripJob job(request.path, request.slice, false, request.range);
        if (request.movingSlit)
            job.setPositionPath(*request.movingSlit);
        if (request.speed)
            job.correctSpeed(*request.speed);
        LinkedBandSink sink(*link, joinBand);
        job.sendBandsTo(&sink);
        outcome.result = job.run(stopped, [this](const StripJobProgress& now) {
            framesUsed = now.framesUsed;
            fraction = now.fraction;
        });
    } // the decoder and its threads are gone before the slot is free and the end is reported
    slot->release();
    link->post([reportEnd, outcome] { reportEnd(outcome); });
}
