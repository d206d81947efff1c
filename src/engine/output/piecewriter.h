#pragma once

#include "output/stripwriter.h"
#include "store/stripsnapshot.h"
#include "time/bandtimes.h"

#include <QDateTime>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Writes a strip's pieces to their files in the order given, one at a time, on a thread of its
// own, while the strip goes on growing: a night's recording usable during the night. Each file
// is complete when it appears (see writeStrip()); a PNG carries its pieces' band times.
class PieceWriter {
public:
    struct Piece {
        QString path;
        StripSnapshot strip;
        BandTimes times;
    };
    // `finished` runs on the writer's thread after each piece, with an empty error when it was
    // written.
    using Finished = std::function<void(const QString& path, long long bands, const QString& error)>;

    PieceWriter(bool replaceExisting, Finished finished);
    // Writes every piece still queued, then joins the thread: pieces are the user's strip.
    ~PieceWriter();
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    void write(Piece piece, StripFormat format);
    // Blocks until every piece queued so far is written or has failed.
    void waitUntilWritten();

    // The bands [first, end) of a strip, with their times, as a piece of their own; the pixels
    // are shared with the strip, not copied. Bands are in strip order, so a strip that grows at
    // its front has its later bands first.
    static Piece cut(const StripSnapshot& strip, const BandTimes& times, long long firstBand, long long endBand,
                     const QString& path);
    // night.png and a piece that starts at 22:00 on 15 December 2026 -> night-2026-12-15T22-00-00.png
    // (local time; the name sorts in time order and holds no character a file system refuses).
    static QString nameFor(const QString& output, const QDateTime& start);

private:
    void run();

    const bool replaceExisting;
    const Finished finished;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<Piece, StripFormat>> queue;
    bool busy = false;
    bool ending = false;
    std::thread thread;
};
