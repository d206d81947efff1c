/*
 * Turns the zero asked for into seconds of one file, by searching for its start signal or by
 * taking the time given. The signal branch returns whether or not it finds one, so a given time is
 * used only when no signal is asked for.
 */
#include "run/racezero.h"

#include "source/videoprobe.h"
#include "time/bandtimes.h"

#include <QDir>

RaceZero RaceZero::settle(const ScanWords::Zero& zero, const QString& path, const std::atomic<bool>* cancel)
{
    RaceZero settled;
    const QString file = QDir::toNativeSeparators(path);
    if (zero.atSignal) {
        const StartSignal signal = findStartSignal(path, cancel, zero.search);
        if (!signal.found) {
            if (!cancel || !*cancel)
                settled.error = QStringLiteral("Cannot find the start signal in %1: %2.").arg(file, signal.error);
            return settled;
        }
        settled.found = QStringLiteral("%1: start signal at %2 (%3 s of the file)")
                            .arg(file, BandTimes::timeText(signal.seconds, false))
                            .arg(signal.seconds, 0, 'f', 6);
        settled.seconds = signal.seconds;
        return settled;
    }
    if (!zero.seconds)
        return settled;
    // Race time may start after the clip: taken, and told.
    const VideoProbe probe = probeVideo(path);
    // A file that cannot be probed, or that states no duration, gives no warning. With a 60 s
    // file, a zero at 75 s is warned about and still kept.
    if (probe.readable && probe.info.durationSeconds > 0 && *zero.seconds > probe.info.durationSeconds)
        settled.warning = QStringLiteral("%1: the zero at %2 lies past the end of the file (%3): every race time is before it.")
                              .arg(file, BandTimes::timeText(*zero.seconds, false),
                                   BandTimes::timeText(probe.info.durationSeconds, false));
    settled.seconds = zero.seconds;
    return settled;
}
