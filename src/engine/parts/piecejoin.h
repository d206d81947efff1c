#pragma once

#include "output/rowreader.h"
#include "output/stripwriter.h"
#include "parts/partrecord.h"
#include "time/bandtimes.h"

#include <QString>
#include <QStringList>

class StripBuffer;

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// Pieces made with --part put back together: the one strip, pixel for pixel and band time for
// band time, that a single run over the whole input makes. Every piece is checked before anything
// is written; the pixels are then read a few rows at a time, so no piece is ever whole in memory
// (a strip of columns written in a format that needs it whole is gathered in a StripBuffer,
// which goes to its scratch file past the memory budget).
class PieceJoin {
public:
    PieceJoin();
    ~PieceJoin();
    PieceJoin(const PieceJoin&) = delete;
    PieceJoin& operator=(const PieceJoin&) = delete;

    // Reads the pieces' records and band times and checks that they are the parts of one strip,
    // each once; a Failure naming the piece and why when they are not.
    Failure open(const QStringList& paths);
    cv::Size size() const { return joinedSize; }
    int growthAxis() const { return axis; }
    const BandTimes& times() const { return joinedTimes; }
    // Why `format` cannot hold the joined strip; none when it can.
    Failure limitProblem(StripFormat format) const;

    // Writes the joined strip (once: the pieces are read as it goes) to `path`, all or nothing (see writeStrip()), with a time scale
    // when `ruler`; the Failure is the reason alone. `progress` gets the fraction done, from this
    // thread.
    Failure write(const QString& path, StripFormat format, bool ruler, bool replaceExisting, long long memoryBudget,
                  const std::atomic<bool>& cancel, const std::function<void(double)>& progress,
                  const std::function<void()>& committed = {});

private:
    struct Piece;
    // The joined strip's rows, a batch at a time, to `take` (which returns false to stop). Throws
    // std::runtime_error when a piece cannot be read.
    void readBatches(const std::function<bool(const cv::Mat&)>& take) const;
    // Rows of every piece side by side or one after another, as the file takes them.
    Failure stream(const QString& path, StripFormat format, bool replaceExisting, const std::atomic<bool>& cancel,
                   const std::function<void(double)>& progress, const std::function<void()>& committed);
    // The joined strip gathered in a StripBuffer, for the formats and the time scale that need it whole.
    Failure gather(const QString& path, StripFormat format, bool ruler, bool replaceExisting, long long memoryBudget,
                   const std::atomic<bool>& cancel, const std::function<void(double)>& progress,
                   const std::function<void()>& committed);
    // The pieces of a strip of columns into `strip`, slice by slice.
    Failure gatherColumns(StripBuffer& strip, const std::atomic<bool>& cancel, const std::function<void(double)>& progress);
    // Opens the piece's rows from its top; throws std::runtime_error naming the piece when it cannot.
    static void openRows(Piece& piece);
    // The piece's next rows; a failure throws std::runtime_error naming the piece.
    static void readRows(Piece& piece, cv::Mat& rows, int count);
    // A piece opened, its record and band times read and checked against its pixels.
    Expected<std::unique_ptr<Piece>> openPiece(const QString& path) const;
    // Every part from 0 to N−1 is there, each starting where the one before it ended.
    Failure followOneAnother(const std::map<int, Piece*>& byIndex) const;
    // Checks piece `piece` against the first.
    Failure belongs(const Piece& piece, const Piece& first) const;

    std::vector<std::unique_ptr<Piece>> pieces; // in strip order
    cv::Size joinedSize;
    int axis = 0;
    BandTimes joinedTimes;
};
