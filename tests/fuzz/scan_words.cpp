// Every option word the engine reads: positions and moving-slit keyframes, bands, ranges and
// bounds, sizes, whole numbers, delays, durations, race-time zeros, snapshots, shares of the work. Each line of the input is
// one word; the readers of several words take the lines in order.
#include "band/positionpath.h"
#include "fuzzinput.h"
#include "parts/workshare.h"
#include "run/scanwords.h"
#include "video/videowords.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QStringList words = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size)).split('\n');
    const auto word = [&](int k) { return words.value(k); };
    for (const QString& text : words) {
        for (const bool signedPositions : {false, true})
            PositionPath::parse(text, signedPositions);
        parseFrameBound(text);
        ScanWords::byteSize(text);
        long long number = 0;
        ScanWords::wholeNumber(text, 1, number);
        LineDelay delay;
        VideoWords::readDelay(QStringLiteral("--"), text, delay);
        ScanWords::duration(text);
        ScanWords::Zero zero;
        ScanWords::readZero(QStringLiteral("--"), text, zero);
        QString tooLarge;
        WorkShare::parse(text, &tooLarge);
    }
    ScanWords::Band band;
    ScanWords::readBand(QStringLiteral("--"), word(0), word(1), word(2), word(3), word(4), word(5), band);
    FrameRange range;
    ScanWords::readRange(QStringLiteral("--"), QStringLiteral("from"), word(0), QStringLiteral("to"), word(1), word(2), range);
    SnapshotSettings snapshot;
    ScanWords::readSnapshot(QStringLiteral("--"), word(0), word(1), word(2), snapshot);
    return 0;
}
