#pragma once

#include "band/stripcomposer.h"
#include "run/bandsink.h"
#include "run/slitplacement.h"
#include "store/failure.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class LiveSnapshots;
class StripStream;

// The strips one part of a run keeps: its own slit's and each further slit's, grown band by band
// in memory and then in a scratch file. The first part's may also send its rows to a file as soon
// as no band can change them, and offer itself for snapshots. Bands are joined where they are
// handed over, on the run's thread.
class KeptStrips final : public BandSink {
public:
    // `path` names the strip in messages; `others` are the further slits, settled before the first
    // band comes.
    KeptStrips(const QString& path, const std::vector<PlacedSlit>& others);

    // Rows no band can change any more go to `stream` as they settle, carrying a piece's
    // `pixelsCrc` on over them when there is one; `output` names the file in messages.
    void streamTo(StripStream* stream, std::uint32_t* pixelsCrc, const QString& output);
    void offerTo(LiveSnapshots* snapshots) { liveSnapshots = snapshots; }

    bool overlapsDecoding() const override { return false; }
    void startBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin) override;
    bool finishBand(bool& joined) override;
    // Why the last band could not be joined (a strip that cannot grow, a stream that cannot write).
    const Failure& failure() const { return failed; }

    StripComposer& first() { return composer; }
    const StripComposer& first() const { return composer; }
    std::vector<StripComposer>& others() { return otherStrips; }
    // Every strip's bands are this wide across, whatever the frame each came from.
    void fitBandsTo(const std::function<int(const SliceSettings&)>& crossOf, const SliceSettings& firstSlice);
    // The share of memory each strip keeps before it spills.
    void setMemoryBudget(long long first, long long eachOther);
    // `later`'s strips follow these (or come before, when the strip grows at its front).
    void join(const KeptStrips& later, bool atFront);
    // The rows still held go to the stream, which is then finished with the text `timesText` gives
    // once they are written.
    Failure finishStream(const std::function<std::string()>& timesText, const std::function<void()>& committed);

private:
    Failure streamLines(int count);
    Failure streamFinishedLines();
    Failure fail(const std::exception& error);
    Failure cannotWrite(const Failure& why);

    QString path;
    const std::vector<PlacedSlit>& slits;
    StripComposer composer;
    std::vector<StripComposer> otherStrips;
    StripStream* stream = nullptr;
    std::uint32_t* pixelsCrc = nullptr;
    QString output;
    LiveSnapshots* liveSnapshots = nullptr;
    bool joined = false;
    Failure failed;
};
