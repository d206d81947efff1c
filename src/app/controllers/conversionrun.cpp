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

ScanProgress ConversionRun::Progress::now() const
{
    ScanProgress now;
    now.framesUsed = framesUsed;
    now.fraction = fraction;
    return now;
}

ConversionOutcome ConversionRun::convert(const ScanRequest& request, GuiLink& link, DecoderSlot& slot,
                                         const std::atomic<bool>& stop, const JoinBand& joinBand, Progress& progress)
{
    ConversionOutcome outcome;
    // One decoder at a time: the previous run lets go of its file (and its decoder threads) first.
    if (!slot.acquire(stop)) {
        outcome.superseded = true;
        return outcome;
    }
    {
        LinkedBandSink sink(link, joinBand);
        ScanRequest scan = request;
        scan.bands = &sink;
        outcome.result = Scan(std::move(scan)).run(stop, [&progress](const ScanProgress& now) {
            progress.framesUsed = now.framesUsed;
            progress.fraction = now.fraction;
        });
    } // the decoder and its threads are gone before the slot is free and the end is reported
    slot.release();
    return outcome;
}
