#include "piecejoin.h"

#include "stripbuffer.h"
#include "stripcomposer.h"
#include "stripstream.h"
#include "tilereader.h"
#include "timescale.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <map>

struct PieceJoin::Piece {
    QString path;
    std::unique_ptr<RowReader> reader;
    PartRecord record;
    BandTimes times;
    long long lines = 0; // along the growth axis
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
} // namespace

PieceJoin::PieceJoin() = default;
PieceJoin::~PieceJoin() = default;

bool PieceJoin::belongs(const Piece& piece, const Piece& first, QString& error) const
{
    const PartRecord& mine = piece.record;
    const PartRecord& theirs = first.record;
    QString why;
    if (mine.inputBytes != theirs.inputBytes || mine.inputHeadHash != theirs.inputHeadHash ||
        mine.inputModifiedMs != theirs.inputModifiedMs)
        why = QStringLiteral("it is a part of %1, not of %2 as %3 is").arg(shown(mine.input), shown(theirs.input), shown(first.path));
    else if (mine.settings != theirs.settings || mine.step != theirs.step || mine.axis != theirs.axis ||
             mine.atFront != theirs.atFront)
        why = QStringLiteral("it was made with other settings than %1 (%2, not %3)")
                  .arg(shown(first.path), mine.settings, theirs.settings);
    else if (mine.count != theirs.count)
        why = QStringLiteral("it is one of %1 parts, %2 one of %3").arg(mine.count).arg(shown(first.path)).arg(theirs.count);
    const cv::Size size = piece.reader->size();
    const int cross = mine.axis == 0 ? size.width : size.height;
    const int firstCross = theirs.axis == 0 ? first.reader->size().width : first.reader->size().height;
    if (why.isEmpty() && cross != firstCross)
        why = QStringLiteral("its bands are %1 pixels long, those of %2 %3").arg(cross).arg(shown(first.path)).arg(firstCross);
    if (why.isEmpty())
        return true;
    error = QStringLiteral("%1: %2.").arg(shown(piece.path), why);
    return false;
}

bool PieceJoin::open(const QStringList& paths, QString& error)
{
    pieces.clear();
    joinedTimes.clear();
    std::map<int, Piece*> byIndex;
    for (const QString& path : paths) {
        auto piece = std::make_unique<Piece>();
        piece->path = path;
        QString reason;
        piece->reader = RowReader::open(path, reason);
        if (!piece->reader) {
            error = QStringLiteral("%1: cannot be read: %2.").arg(shown(path), reason);
            return false;
        }
        const std::optional<PartRecord> record = PartRecord::fromBandTimes(piece->reader->bandTimesCsv());
        if (!record) {
            error = QStringLiteral("%1: not a piece made with --part (it carries no record of its part).").arg(shown(path));
            return false;
        }
        piece->record = *record;
        piece->lines = linesOf(*record);
        const cv::Size size = piece->reader->size();
        if (!record->restoreTimes(piece->reader->bandTimesCsv(), piece->times) ||
            piece->lines != (record->axis == 0 ? size.height : size.width)) {
            error = QStringLiteral("%1: damaged: its band times do not match its pixels.").arg(shown(path));
            return false;
        }
        if (!pieces.empty() && !belongs(*piece, *pieces.front(), error))
            return false;
        if (const auto twice = byIndex.find(record->index); twice != byIndex.end()) {
            error = QStringLiteral("%1: part %2 of %3 is given twice (%4 is the same part).")
                        .arg(shown(path)).arg(record->index).arg(record->count).arg(shown(twice->second->path));
            return false;
        }
        byIndex[record->index] = piece.get();
        pieces.push_back(std::move(piece));
    }
    if (pieces.empty()) {
        error = QStringLiteral("No piece given.");
        return false;
    }
    const PartRecord& first = pieces.front()->record;
    for (int k = 0; k < first.count; ++k)
        if (!byIndex.count(k)) {
            error = QStringLiteral("Part %1 of %2 of %3 is missing: every part from 0 to %4 is needed.")
                        .arg(k).arg(first.count).arg(shown(first.input)).arg(first.count - 1);
            return false;
        }
    // Each part takes up where the one before it ended.
    for (int k = 1; k < first.count; ++k) {
        const Piece& piece = *byIndex[k];
        const Piece& before = *byIndex[k - 1];
        if (piece.record.firstFrame != before.record.lastFrame + first.step) {
            error = QStringLiteral("%1: part %2 starts at frame %3, but part %4 (%5) ends at frame %6: they are not "
                                   "parts of one run.")
                        .arg(shown(piece.path)).arg(k).arg(piece.record.firstFrame).arg(k - 1).arg(shown(before.path))
                        .arg(before.record.lastFrame);
            return false;
        }
    }
    // Strip order: a strip that grows at its front has its later parts first.
    std::sort(pieces.begin(), pieces.end(), [atFront = first.atFront](const auto& a, const auto& b) {
        return atFront ? a->record.index > b->record.index : a->record.index < b->record.index;
    });
    axis = first.axis;
    long long length = 0;
    for (const auto& piece : pieces) {
        joinedTimes.join(piece->times, false);
        length += piece->lines;
    }
    const cv::Size firstSize = pieces.front()->reader->size();
    const long long cross = axis == 0 ? firstSize.width : firstSize.height;
    if (length > 0x7FFFFFFFLL) {
        error = QStringLiteral("The joined strip would be %1 lines long, more than any picture can hold.")
                    .arg(QLocale(QLocale::English).toString(length));
        return false;
    }
    joinedSize = axis == 0 ? cv::Size(static_cast<int>(cross), static_cast<int>(length))
                           : cv::Size(static_cast<int>(length), static_cast<int>(cross));
    return true;
}

QString PieceJoin::limitProblem(StripFormat format) const
{
    const long long longest = stripFormatMaxSide(format);
    const long long side = std::max(joinedSize.width, joinedSize.height);
    if (side <= longest)
        return QString();
    const QLocale english(QLocale::English);
    return QStringLiteral("%1 cannot hold the joined strip: %2 pixels, at most %3; %4 can.")
        .arg(QString::fromLatin1(stripFormatName(format)), english.toString(side), english.toString(longest),
             formatsThatHold(side));
}

QString PieceJoin::write(const QString& path, StripFormat format, bool ruler, bool replaceExisting, long long memoryBudget,
                         const std::atomic<bool>& cancel, const std::function<void(double)>& progress,
                         const std::function<void()>& committed)
{
    try {
        if (!ruler && StripStream::canStream(format))
            return stream(path, format, replaceExisting, cancel, progress, committed);
        return gather(path, format, ruler, replaceExisting, memoryBudget, cancel, progress, committed);
    } catch (const std::exception& error) {
        return StripComposer::describe(error).reason;
    }
}

QString PieceJoin::stream(const QString& path, StripFormat format, bool replaceExisting, const std::atomic<bool>& cancel,
                          const std::function<void(double)>& progress, const std::function<void()>& committed)
{
    StripStream out(path, format, replaceExisting, joinedSize.height);
    const int batch = TileReader::rowsPerRead(joinedSize.width);
    cv::Mat rows(batch, joinedSize.width, CV_8UC3);
    cv::Mat pieceRows;
    const auto fail = [&](const QString& reason) { return reason.isEmpty() ? out.errorString() : reason; };
    if (axis == 0) {
        long long done = 0;
        for (const auto& piece : pieces)
            for (long long y = 0; y < piece->lines; y += batch) {
                if (cancel)
                    return QStringLiteral("interrupted");
                const int count = static_cast<int>(std::min<long long>(batch, piece->lines - y));
                piece->reader->readRows(pieceRows, count);
                if (!out.write(pieceRows))
                    return fail(QString());
                done += count;
                progress(static_cast<double>(done) / joinedSize.height);
            }
    } else {
        // Columns: each output row is the same row of every piece, side by side.
        for (int y = 0; y < joinedSize.height; y += batch) {
            if (cancel)
                return QStringLiteral("interrupted");
            const int count = std::min(batch, joinedSize.height - y);
            cv::Mat band = rows.rowRange(0, count);
            int x = 0;
            for (const auto& piece : pieces) {
                piece->reader->readRows(pieceRows, count);
                pieceRows.copyTo(band.colRange(x, x + pieceRows.cols));
                x += pieceRows.cols;
            }
            if (!out.write(band))
                return fail(QString());
            progress(static_cast<double>(y + count) / joinedSize.height);
        }
    }
    if (!out.finish(joinedTimes.csv(), committed))
        return fail(QString());
    return QString();
}

QString PieceJoin::gather(const QString& path, StripFormat format, bool ruler, bool replaceExisting, long long memoryBudget,
                          const std::atomic<bool>& cancel, const std::function<void(double)>& progress,
                          const std::function<void()>& committed)
{
    StripBuffer strip;
    if (memoryBudget > 0)
        strip.setMemoryBudget(memoryBudget);
    const int cross = axis == 0 ? joinedSize.width : joinedSize.height;
    const int batch = TileReader::rowsPerRead(std::max(joinedSize.width, 1));
    // A piece of columns goes in in slices of at most a tenth of the budget, each read from the
    // piece's first row down (a piece wider than that is read once per slice).
    const long long sliceColumns = std::max(1LL, strip.memoryBudget() / 10 / (3LL * cross));
    cv::Mat pieceRows;
    long long done = 0;
    for (const auto& piece : pieces) {
        if (axis == 0) {
            for (long long y = 0; y < piece->lines; y += batch) {
                if (cancel)
                    return QStringLiteral("interrupted");
                const int count = static_cast<int>(std::min<long long>(batch, piece->lines - y));
                cv::Mat into = strip.extend(0, cross, count, false);
                piece->reader->readRows(pieceRows, count);
                pieceRows.copyTo(into);
                done += count;
                progress(0.9 * static_cast<double>(done) / joinedSize.height);
            }
            continue;
        }
        for (long long from = 0; from < piece->lines; from += sliceColumns) {
            if (from > 0) { // the piece again from its top
                QString reason;
                piece->reader = RowReader::open(piece->path, reason);
                if (!piece->reader)
                    return reason;
            }
            const int width = static_cast<int>(std::min(sliceColumns, piece->lines - from));
            cv::Mat into = strip.extend(1, cross, width, false);
            for (int y = 0; y < cross; y += batch) {
                if (cancel)
                    return QStringLiteral("interrupted");
                const int count = std::min(batch, cross - y);
                piece->reader->readRows(pieceRows, count);
                pieceRows.colRange(static_cast<int>(from), static_cast<int>(from) + width).copyTo(into.rowRange(y, y + count));
            }
            done += width;
            progress(0.9 * static_cast<double>(done) / joinedSize.width);
        }
    }
    const StripSnapshot whole = strip.snapshot();
    if (ruler)
        return writeWithTimeScale(whole, joinedTimes, path, format, replaceExisting, committed);
    return writeStrip(whole, path, format, replaceExisting, committed, joinedTimes.csv());
}
