/*
 * Joins the pieces of a split run back into one strip. open() reads each piece's record, refuses
 * strangers, duplicates and gaps, and puts the pieces in strip order with their band times;
 * write() then relies on that order and on the joined size. Where the format allows it, rows pass
 * from a reading thread through a short queue to the encoder; otherwise they are first gathered in
 * a strip buffer. Both paths read through openRows() and readRows(), which check the pixels'
 * CRC-32 and report trouble by throwing, and write() turns that into a Failure.
 */
#include "parts/piecejoin.h"

#include "output/stripstream.h"
#include "output/tilereader.h"
#include "store/joinfailure.h"
#include "store/stripbuffer.h"
#include "time/timescale.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Owned through a unique_ptr, so pointers to a piece stay good while the list grows and is sorted.
struct PieceJoin::Piece {
    QString path;
    std::unique_ptr<RowReader> reader; // open only while its rows are read
    cv::Size size;
    PartRecord record;
    BandTimes times;
    long long lines = 0; // along the growth axis; 0: a part that got no frame
    // Since the rows were opened: how many were read, and their CRC-32.
    long long rowsRead = 0;
    std::uint32_t pixelsCrc = 0;
    // The side across the growth: a piece of rows 1920 wide and 300 high has 300 lines and a cross
    // of 1920.
    int cross() const { return record.axis == 0 ? size.width : size.height; }
};

namespace {
QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

long long linesOf(const PartRecord& record)
{
    long long lines = 0;
    for (const PartRecord::BandRun& run : record.layout)
        lines += run.bands * run.thickness;
    return lines;
}

// Pieces of a strip of columns are read side by side, all open at once: past a quarter of the
// process's limit of open files, the strip is gathered piece by piece instead.
size_t piecesOpenAtOnce()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 64;
    // A limit of 1024 files allows 256 pieces at once, which leaves the other 768 to the rest of
    // the process.
    return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur / 4);
}
} // namespace

// Starts a pass from the top row. Count and checksum restart with the reader, as a leftover of an
// earlier pass would make readRows() report a good piece as damaged.
void PieceJoin::openRows(Piece& piece)
{
    Expected<std::unique_ptr<RowReader>> reader = RowReader::open(piece.path);
    if (!reader)
        throw std::runtime_error(
            QStringLiteral("%1 cannot be read: %2").arg(shown(piece.path), reader.failure().message()).toStdString());
    piece.reader = std::move(*reader);
    piece.rowsRead = 0;
    piece.pixelsCrc = 0;
}

void PieceJoin::readRows(Piece& piece, cv::Mat& rows, int count)
{
    try {
        piece.reader->readRows(rows, count);
    } catch (const std::exception& error) {
        throw std::runtime_error(QStringLiteral("%1 is damaged: %2").arg(shown(piece.path), QString::fromStdString(error.what()))
                                     .toStdString());
    }
    // A piece whose pixels changed after it was written (its own checksums made anew) is
    // told, not joined.
    piece.pixelsCrc = PartRecord::crcOfRows(piece.pixelsCrc, rows);
    piece.rowsRead += count;
    // The sum can be judged only when the last row is in, so a pass that ends earlier is not
    // checked, nor is a piece whose record has no checksum. The throw comes before the last batch
    // reaches the caller, though earlier batches have already been handed on.
    if (piece.rowsRead == piece.size.height && piece.record.pixelsCrc && piece.pixelsCrc != *piece.record.pixelsCrc)
        throw std::runtime_error(
            QStringLiteral("%1 is damaged: its pixels are not those it was written with").arg(shown(piece.path)).toStdString());
}

PieceJoin::PieceJoin() = default;
PieceJoin::~PieceJoin() = default;

Failure PieceJoin::belongs(const Piece& piece, const Piece& first) const
{
    const PartRecord& mine = piece.record;
    const PartRecord& theirs = first.record;
    QString why;
    // The first difference found is the one told, from the input to the settings to the split, so
    // that later tests can take the earlier ones as equal.
    if (mine.inputBytes != theirs.inputBytes || mine.inputHeadHash != theirs.inputHeadHash ||
        mine.inputModifiedMs != theirs.inputModifiedMs)
        why = mine.input == theirs.input
                  ? QStringLiteral("it was made from another version of %1 than %2 was (its size, time or first MiB "
                                   "differ)").arg(shown(mine.input), shown(first.path))
                  : QStringLiteral("it is a part of %1, not of %2 as %3 is").arg(shown(mine.input), shown(theirs.input), shown(first.path));
    else if (mine.settings != theirs.settings || mine.step != theirs.step || mine.axis != theirs.axis ||
             mine.atFront != theirs.atFront)
        why = QStringLiteral("it was made with other settings than %1 (%2, not %3)")
                  .arg(shown(first.path), PartRecord::settingsInWords(mine.settings), PartRecord::settingsInWords(theirs.settings));
    else if (mine.count != theirs.count)
        why = QStringLiteral("it is one of %1 parts, %2 one of %3").arg(mine.count).arg(shown(first.path)).arg(theirs.count);
    else if (piece.lines > 0 && first.lines > 0 && piece.cross() != first.cross())
        why = QStringLiteral("its bands are %1 pixels long, those of %2 %3").arg(piece.cross()).arg(shown(first.path)).arg(first.cross());
    // The bands' lengths were compared only between pieces that have lines, because an empty part
    // is a 1 x 1 picture whose sides say nothing of the strip.
    if (why.isEmpty())
        return Failure::none();
    return Failure(QStringLiteral("%1: %2.").arg(shown(piece.path), why));
}

Expected<std::unique_ptr<PieceJoin::Piece>> PieceJoin::openPiece(const QString& path) const
{
    auto piece = std::make_unique<Piece>();
    piece->path = path;
    Expected<std::unique_ptr<RowReader>> reader = RowReader::open(path);
    if (!reader)
        return Failure(QStringLiteral("%1: cannot be read: %2.").arg(shown(path), reader.failure().message()));
    piece->reader = std::move(*reader);
    const std::optional<PartRecord> record = PartRecord::fromBandTimes(piece->reader->bandTimesCsv());
    if (!record)
        return Failure(PartRecord::carriesRecord(piece->reader->bandTimesCsv())
                           ? QStringLiteral("%1: damaged: the record of its part cannot be read.").arg(shown(path))
                           : QStringLiteral("%1: not a piece made with --part (it carries no record of its part).").arg(shown(path)));
    piece->record = *record;
    piece->lines = linesOf(*record);
    piece->size = piece->reader->size();
    // A part that got no frame is one pixel that nothing reads.
    const bool sizeFits = piece->lines == 0 ? piece->size == cv::Size(1, 1)
                                            : piece->lines == (record->axis == 0 ? piece->size.height : piece->size.width);
    // Tested before the table is parsed, so that an altered table is told as such and not as a
    // mismatch with the pixels.
    if (!record->bandTimesIntact(piece->reader->bandTimesCsv()))
        return Failure(QStringLiteral("%1: damaged: its band times are not those it was written with.").arg(shown(path)));
    if (!record->restoreTimes(piece->reader->bandTimesCsv(), piece->times) || !sizeFits)
        return Failure(QStringLiteral("%1: damaged: its band times do not match its pixels.").arg(shown(path)));
    piece->reader.reset(); // opened again when its rows are read: a join of thousands stays within the open files
    return piece;
}

// Expects pieces of one count, with indexes below it and no duplicates, as fromBandTimes() and
// open() ensure; then finding 0 to count - 1 proves the set complete.
Failure PieceJoin::followOneAnother(const std::map<int, Piece*>& byIndex) const
{
    const PartRecord& first = pieces.front()->record;
    for (int k = 0; k < first.count; ++k)
        if (!byIndex.count(k))
            return Failure(QStringLiteral("Part %1 of %2 of %3 is missing: every part from 0 to %4 is needed.")
                               .arg(k).arg(first.count).arg(shown(first.input)).arg(first.count - 1));
    // Each part takes up where the one before it ended.
    for (int k = 1; k < first.count; ++k) {
        const Piece& piece = *byIndex.at(k);
        const Piece& before = *byIndex.at(k - 1);
        // With step 5, a part ending at frame 95 is followed by one starting at 100. An empty part
        // keeps the chain: it starts at 100 and ends at 95, so the next one starts at 100 too.
        if (piece.record.firstFrame != before.record.lastFrame + first.step)
            return Failure(QStringLiteral("%1: part %2 starts at frame %3, but part %4 (%5) ends at frame %6: they are "
                                          "not parts of one run.")
                               .arg(shown(piece.path)).arg(k).arg(piece.record.firstFrame).arg(k - 1)
                               .arg(shown(before.path)).arg(before.record.lastFrame));
    }
    return Failure::none();
}

Failure PieceJoin::open(const QStringList& paths)
{
    pieces.clear();
    joinedTimes.clear();
    std::map<int, Piece*> byIndex;
    const Piece* firstWithLines = nullptr; // whose bands' length the others' are checked against
    for (const QString& path : paths) {
        Expected<std::unique_ptr<Piece>> opened = openPiece(path);
        if (!opened)
            return opened.failure();
        std::unique_ptr<Piece> piece = std::move(*opened);
        // Two comparisons: the first piece may be an empty part, which says nothing of the bands'
        // length, so later ones are also held against the first piece with lines.
        if (!pieces.empty())
            if (Failure stranger = belongs(*piece, *pieces.front()))
                return stranger;
        if (firstWithLines)
            if (Failure stranger = belongs(*piece, *firstWithLines))
                return stranger;
        if (!firstWithLines && piece->lines > 0)
            firstWithLines = piece.get();
        const int index = piece->record.index;
        if (const auto twice = byIndex.find(index); twice != byIndex.end())
            return Failure(QStringLiteral("%1: part %2 of %3 is given twice (%4 is the same part).")
                               .arg(shown(path)).arg(index).arg(piece->record.count).arg(shown(twice->second->path)));
        byIndex[index] = piece.get();
        pieces.push_back(std::move(piece));
    }
    if (pieces.empty())
        return Failure(QStringLiteral("No piece given."));
    if (Failure gap = followOneAnother(byIndex))
        return gap;
    // Strip order: a strip that grows at its front has its later parts first.
    const PartRecord& first = pieces.front()->record;
    // Parts 0, 1, 2 of a strip growing at its front are placed 2, 1, 0. The times and the rows are
    // joined in this order, so it must be settled first.
    std::sort(pieces.begin(), pieces.end(), [atFront = first.atFront](const auto& a, const auto& b) {
        return atFront ? a->record.index > b->record.index : a->record.index < b->record.index;
    });
    axis = pieces.front()->record.axis;
    long long length = 0;
    for (const auto& piece : pieces) {
        joinedTimes.join(piece->times, false);
        length += piece->lines;
    }
    if (!firstWithLines)
        return Failure(QStringLiteral("None of the %1 parts of %2 got a frame: there is nothing to join.")
                           .arg(first.count).arg(shown(first.input)));
    const long long cross = firstWithLines->cross();
    // Summed as long long and tested before the casts: each piece fits an int, but two of
    // 1500000000 lines make 3000000000, which does not.
    if (length > 0x7FFFFFFFLL)
        return Failure(QStringLiteral("The joined strip would be %1 lines long, more than any picture can hold.")
                           .arg(QLocale(QLocale::English).toString(length)));
    joinedSize = axis == 0 ? cv::Size(static_cast<int>(cross), static_cast<int>(length))
                           : cv::Size(static_cast<int>(length), static_cast<int>(cross));
    return Failure::none();
}

Failure PieceJoin::limitProblem(StripFormat format) const
{
    const long long longest = stripFormatMaxSide(format);
    const long long side = std::max(joinedSize.width, joinedSize.height);
    if (side <= longest)
        return Failure::none();
    const QLocale english(QLocale::English);
    return Failure(QStringLiteral("%1 cannot hold the joined strip: %2 pixels, at most %3; %4 can.")
        .arg(QString::fromLatin1(stripFormatName(format)), english.toString(side), english.toString(longest),
             formatsThatHold(side)));
}

Failure PieceJoin::write(const QString& path, StripFormat format, bool ruler, bool replaceExisting, long long memoryBudget,
                         const std::atomic<bool>& cancel, const std::function<void(double)>& progress,
                         const std::function<void()>& committed)
{
    try {
        // Rows pass on piece after piece with one file open, so the limit on open files concerns
        // columns alone. The ruler is an option of writeStrip(), which only gather() calls.
        if (!ruler && StripStream::canStream(format) && (axis == 0 || pieces.size() <= piecesOpenAtOnce()))
            return stream(path, format, replaceExisting, cancel, progress, committed);
        return gather(path, format, ruler, replaceExisting, memoryBudget, cancel, progress, committed);
    } catch (const std::exception& error) {
        return Failure(JoinFailure::of(error).reason);
    }
}

// Gives take() the joined strip's rows from top to bottom until it returns false. The matrix may
// be filled again by the next read, so take() has to copy what it keeps.
void PieceJoin::readBatches(const std::function<bool(const cv::Mat&)>& take) const
{
    const int batch = TileReader::rowsPerRead(joinedSize.width);
    cv::Mat pieceRows;
    if (axis == 0) {
        for (const auto& piece : pieces) {
            if (piece->lines == 0)
                continue;
            openRows(*piece);
            const auto closed = qScopeGuard([&] { piece->reader.reset(); });
            for (long long y = 0; y < piece->lines; y += batch) {
                readRows(*piece, pieceRows, static_cast<int>(std::min<long long>(batch, piece->lines - y)));
                if (!take(pieceRows))
                    return;
            }
        }
        return;
    }
    // Columns: each output row is the same row of every piece, side by side.
    const auto closed = qScopeGuard([&] {
        for (const auto& piece : pieces)
            piece->reader.reset();
    });
    for (const auto& piece : pieces)
        if (piece->lines > 0)
            openRows(*piece);
    for (int y = 0; y < joinedSize.height; y += batch) {
        // The batch is sized on the joined width, so the rows of all pieces together fit the 16
        // MiB: 20000 columns give 279 rows.
        const int count = std::min(batch, joinedSize.height - y);
        cv::Mat rows(count, joinedSize.width, CV_8UC3);
        int x = 0;
        for (const auto& piece : pieces) {
            if (piece->lines == 0)
                continue;
            readRows(*piece, pieceRows, count);
            // The pieces' widths add up to the joined width, and open() found their heights equal,
            // so the copies fill the batch exactly.
            pieceRows.copyTo(rows.colRange(x, x + pieceRows.cols));
            x += pieceRows.cols;
        }
        if (!take(rows))
            return;
    }
}

Failure PieceJoin::stream(const QString& path, StripFormat format, bool replaceExisting, const std::atomic<bool>& cancel,
                          const std::function<void(double)>& progress, const std::function<void()>& committed)
{
    StripStream out(path, format, replaceExisting, joinedSize.height);
    // The pieces are read (inflated) on a thread of their own while this one encodes: a few
    // batches of rows wait between them.
    constexpr size_t batchesAhead = 3;
    // Guards the queue, the spares, both flags and the error text, which the two threads share;
    // changed is signalled after a change to what the other may be waiting for.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<cv::Mat> ready;
    std::vector<cv::Mat> spares; // written batches, their memory reused rather than faulted in anew
    bool readingEnded = false;
    bool stopReading = false;
    QString readingError;
    std::thread reader([&] {
        try {
            readBatches([&](const cv::Mat& rows) {
                std::unique_lock<std::mutex> lock(mutex);
                // Holds the reader back while three batches wait, which bounds memory when
                // encoding is slower than reading. stopReading is part of the condition, or a
                // reader waiting here could never be joined.
                changed.wait(lock, [&] { return ready.size() < batchesAhead || stopReading; });
                if (stopReading)
                    return false;
                cv::Mat batch;
                if (!spares.empty()) {
                    batch = std::move(spares.back());
                    spares.pop_back();
                }
                // The copy runs unlocked so that the encoder can go on. Only this thread adds to
                // the queue, so the room found above is still there afterwards.
                lock.unlock();
                rows.copyTo(batch);
                lock.lock();
                ready.push_back(std::move(batch));
                changed.notify_all();
                return true;
            });
        } catch (const std::exception& error) {
            // An exception leaving the thread's function would end the process, so its text is
            // kept for the encoding thread.
            std::lock_guard<std::mutex> lock(mutex);
            readingError = JoinFailure::of(error).reason;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Set after a failure as well; otherwise the encoding thread would wait for ever once the
        // queue is empty.
        readingEnded = true;
        changed.notify_all();
    });
    const auto readerEnds = qScopeGuard([&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Whichever way stream() is left, the thread is told to stop and joined before the
            // variables it uses are destroyed; destroying a joinable thread would end the process.
            stopReading = true;
        }
        changed.notify_all();
        reader.join();
    });
    long long written = 0;
    for (;;) {
        cv::Mat rows;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return !ready.empty() || readingEnded; });
            // Empty here means that reading has ended as well, so batches queued before the end
            // are still written.
            if (ready.empty())
                break;
            rows = std::move(ready.front());
            ready.pop_front();
        }
        changed.notify_all();
        if (cancel)
            return Failure(QStringLiteral("interrupted"));
        if (Failure unwritten = out.write(rows))
            return unwritten;
        written += rows.rows;
        progress(static_cast<double>(written) / joinedSize.height);
        std::lock_guard<std::mutex> lock(mutex);
        spares.push_back(std::move(rows));
    }
    // Read without the lock: the reader wrote it before setting readingEnded, which this thread
    // saw under the mutex. Rows are missing after an error, so finish() must not be reached.
    if (!readingError.isEmpty())
        return Failure(readingError);
    return out.finish(joinedTimes.csv(), committed);
}

Failure PieceJoin::gatherColumns(StripBuffer& strip, const std::atomic<bool>& cancel,
                                 const std::function<void(double)>& progress)
{
    const int cross = joinedSize.height;
    const int batch = TileReader::rowsPerRead(joinedSize.width);
    // A piece goes in in slices of at most a tenth of the budget, each read from the piece's
    // first row down (a piece wider than that is read once per slice).
    const long long sliceColumns = std::max(1LL, strip.memoryBudget() / 10 / (3LL * cross));
    cv::Mat pieceRows;
    long long done = 0;
    for (const auto& piece : pieces) {
        const auto closed = qScopeGuard([&] { piece->reader.reset(); });
        for (long long from = 0; from < piece->lines; from += sliceColumns) {
            // The rows are read in full width for each slice, so the checksum restarted here
            // covers the whole piece in each pass.
            openRows(*piece); // from its top, for each slice
            const int width = static_cast<int>(std::min(sliceColumns, piece->lines - from));
            cv::Mat into = strip.extend(1, cross, width, false);
            for (int y = 0; y < cross; y += batch) {
                if (cancel)
                    return Failure(QStringLiteral("interrupted"));
                const int count = std::min(batch, cross - y);
                readRows(*piece, pieceRows, count);
                pieceRows.colRange(static_cast<int>(from), static_cast<int>(from) + width).copyTo(into.rowRange(y, y + count));
            }
            done += width;
            // The last tenth is left for the writing that follows in gather().
            progress(0.9 * static_cast<double>(done) / joinedSize.width);
        }
    }
    return Failure::none();
}

Failure PieceJoin::gather(const QString& path, StripFormat format, bool ruler, bool replaceExisting, long long memoryBudget,
                          const std::atomic<bool>& cancel, const std::function<void(double)>& progress,
                          const std::function<void()>& committed)
{
    StripBuffer strip;
    // Zero or less leaves the buffer its own budget.
    if (memoryBudget > 0)
        strip.setMemoryBudget(memoryBudget);
    if (axis == 0) {
        long long done = 0;
        // A false from here ends the reading without an error, so cancel is looked at again below
        // before the strip is written.
        readBatches([&](const cv::Mat& rows) {
            if (cancel)
                return false;
            cv::Mat into = strip.extend(0, joinedSize.width, rows.rows, false);
            rows.copyTo(into);
            done += rows.rows;
            progress(0.9 * static_cast<double>(done) / joinedSize.height);
            return true;
        });
    } else if (Failure error = gatherColumns(strip, cancel, progress)) {
        return error;
    }
    if (cancel)
        return Failure(QStringLiteral("interrupted"));
    const StripSnapshot whole = strip.snapshot();
    StripWriteOptions options;
    options.replaceExisting = replaceExisting;
    options.timeScale = ruler;
    options.growthAxis = whole.growthAxis();
    options.committed = committed;
    return writeStrip(whole, joinedTimes, path, format, options);
}
