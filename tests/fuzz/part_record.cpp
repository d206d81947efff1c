// A piece of --part: its record and band layout as a band table carries them, or the whole piece
// (its PNG chunk or TIFF tag) as a join opens it.
#include "fuzzinput.h"
#include "parts/partrecord.h"
#include "parts/piecejoin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bool png = fuzzinput::startsWith(data, size, "\x89PNG", 4);
    const bool tiff = fuzzinput::startsWith(data, size, "II*", 3) || fuzzinput::startsWith(data, size, "MM\0*", 4);
    if (png || tiff) {
        const QString piece = fuzzinput::file(data, size, png ? QStringLiteral("piece.png") : QStringLiteral("piece.tif"));
        PieceJoin join;
        join.open({piece});
        return 0;
    }
    const std::string table = fuzzinput::text(data, size);
    PartRecord::carriesRecord(table);
    if (const std::optional<PartRecord> record = PartRecord::fromBandTimes(table)) {
        record->bandTimesIntact(table);
        BandTimes times;
        record->restoreTimes(table, times);
    }
    return 0;
}
