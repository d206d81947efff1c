/*
 * Decides when a strip in progress is due to be written, cuts the wanted bands from a snapshot of
 * it and hands them to a PieceWriter. The writer's callback runs on another thread and reports
 * back through atomic counters: one holds back new snapshots while one is under way, the others
 * single out the last snapshot, whose failure is treated apart.
 */
#include "output/livesnapshots.h"

#include <QDir>

LiveSnapshots::LiveSnapshots(SnapshotSettings settings, std::function<void(const QString&)> failed)
    : settings(std::move(settings)), failed(std::move(failed))
{
    writer = std::make_unique<PieceWriter>(true, [this](const QString& path, long long, const QString& error) {
        --inWriting;
        // Compares the count of finished writes with the last snapshot's number, which relies on
        // writes finishing in the order they were handed over. While lastOne is 0 nothing matches,
        // as the count starts at 1.
        const bool last = ++ended == lastOne;
        if (last && !error.isEmpty()) {
            {
                std::lock_guard<std::mutex> lock(lastMutex);
                lastError = lastFailure(path, error);
            }
            if (tellLast && this->failed)
                this->failed(lastFailure(path, error));
            return;
        }
        if (!error.isEmpty() && !told.exchange(true) && this->failed)
            this->failed(QStringLiteral("Cannot write the snapshot %1: %2 (the strip goes on; it is tried again).")
                             .arg(QDir::toNativeSeparators(path), error));
    });
}

QString LiveSnapshots::lastFailure(const QString& path, const QString& error) const
{
    return QStringLiteral("Cannot write the last snapshot %1: %2; it is not the strip as it ended.")
        .arg(QDir::toNativeSeparators(path), error);
}

QString LiveSnapshots::finishAndWait(const StripComposer& strip)
{
    // Set before the snapshot is handed over, since its callback may run at once on the writer's
    // thread.
    tellLast = false;
    finish(strip);
    writer->waitUntilWritten();
    std::lock_guard<std::mutex> lock(lastMutex);
    return lastError;
}

LiveSnapshots::~LiveSnapshots()
{
    writer.reset();
}

void LiveSnapshots::offer(const StripComposer& strip)
{
    const auto now = std::chrono::steady_clock::now();
    const auto every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(settings.everySeconds));
    // The first band only starts the clock: with 60 seconds, the first snapshot comes at the first
    // band offered a minute or more later.
    if (!begun) {
        begun = true;
        due = now + every;
        return;
    }
    if (now < due || inWriting > 0)
        return;
    // Counted from now, not from the missed time, so a delay is not followed by a burst of
    // snapshots.
    due = now + every;
    take(strip);
}

void LiveSnapshots::finish(const StripComposer& strip)
{
    if (strip.times().isEmpty())
        return;
    // Set before take(), so that the callback already knows the number: after 4 snapshots the last
    // is 5.
    lastOne = taken + 1;
    take(strip);
}

void LiveSnapshots::take(const StripComposer& strip)
{
    const BandTimes& times = strip.times();
    const long long count = times.count();
    if (count == 0)
        return;
    // The latest bands: at the strip's end, or at its front when it grows there.
    long long first = 0;
    long long end = count;
    if (settings.lastBands > 0 && count > settings.lastBands) {
        // With 100 bands and 20 wanted, this gives bands 0 to 19 at the front, or 80 to 99 at the
        // end.
        const bool atFront = times.origin(0).frame > times.origin(count - 1).frame; // later frames come first
        first = atFront ? 0 : count - settings.lastBands;
        end = atFront ? settings.lastBands : count;
    }
    // Counted before the hand-over; the callback could otherwise decrement first.
    ++inWriting;
    ++taken;
    writer->write(PieceWriter::cut(strip.strip().snapshot(), times, first, end, settings.path), settings.format);
}
