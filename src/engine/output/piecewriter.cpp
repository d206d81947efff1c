/*
 * Passes pieces of a strip to one worker thread, which writes them to files in queue order.
 * write() appends under the mutex and run() takes from the front. The one condition variable
 * serves both directions: it wakes the worker for new work or for the end, and wakes
 * waitUntilWritten() when a piece is done.
 */
#include "output/piecewriter.h"

#include <QFileInfo>

#include <algorithm>
#include <new>

PieceWriter::PieceWriter(bool replaceExisting, Finished finished)
    : replaceExisting(replaceExisting), finished(std::move(finished))
{
    thread = std::thread([this] { run(); });
}

PieceWriter::~PieceWriter()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    changed.notify_all();
    thread.join();
}

void PieceWriter::write(Piece piece, StripFormat format)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.emplace_back(std::move(piece), format);
    }
    changed.notify_all();
}

void PieceWriter::waitUntilWritten()
{
    std::unique_lock<std::mutex> lock(mutex);
    // An empty queue is not enough: run() pops a piece before writing it, and `busy` covers the
    // one in hand.
    changed.wait(lock, [this] { return queue.empty() && !busy; });
}

void PieceWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return ending || !queue.empty(); });
        if (queue.empty())
            return; // ending, and nothing left to write
        auto [piece, format] = std::move(queue.front());
        queue.pop_front();
        busy = true;
        // Encoding and the callback run unlocked, so write() can queue more pieces meanwhile.
        lock.unlock();
        StripWriteOptions written;
        written.replaceExisting = replaceExisting;
        const QString error = writeStrip(piece.strip, piece.times, piece.path, format, written).message();
        if (finished)
            finished(piece.path, piece.times.count(), error);
        piece = Piece(); // the pixels go before the next piece is taken
        lock.lock();
        busy = false;
        changed.notify_all();
    }
}

PieceWriter::Piece PieceWriter::cut(const StripSnapshot& strip, const BandTimes& times, long long firstBand,
                                    long long endBand, const QString& path)
{
    Piece piece;
    piece.path = path;
    if (endBand <= firstBand)
        return piece;
    long long from = times.start(firstBand);
    long long to = from;
    for (long long band = firstBand; band < endBand; ++band) {
        from = std::min(from, times.start(band));
        to = std::max(to, times.start(band) + times.thickness(band));
        piece.times.add(times.origin(band), times.thickness(band), false);
    }
    piece.times.setZero(times.zero());
    piece.strip = strip.lines(from, to);
    return piece;
}

QString PieceWriter::nameFor(const QString& output, const QDateTime& start)
{
    const QFileInfo info(output);
    const QString name = info.completeBaseName() + start.toString(QStringLiteral("-yyyy-MM-ddTHH-mm-ss"));
    const QString withSuffix = info.suffix().isEmpty() ? name : name + QLatin1Char('.') + info.suffix();
    return output.contains(QLatin1Char('/')) ? info.path() + QLatin1Char('/') + withSuffix : withSuffix;
}
