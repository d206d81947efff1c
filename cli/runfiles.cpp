/*
 * Works out from the options which files a run reads and writes, and finds clashes before anything
 * is overwritten. checkConversion() gathers the lists through writtenBy() and readBy() and hands
 * them to checkWritten(), which compares existing files by device and inode, and written ones by
 * cleaned path too. possiblePieces() recognises the names that pieceName() makes, so the two must
 * change together. A returned text is the problem to report; nullopt means none was found.
 */
#include "runfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace {
using FileIdentity = std::pair<dev_t, ino_t>;

// Device and inode: the same file under any name (a link, another spelling of the path).
std::optional<FileIdentity> fileIdentity(const QString& path)
{
    // stat() follows symbolic links, so a link and its target share one identity. A failed call,
    // as for a file that is not there yet, gives nullopt.
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return std::pair{status.st_dev, status.st_ino};
}

// Works on the text of the path alone, so outputs that do not exist yet can be compared: a.png and
// x/../a.png come out equal. Links are not resolved; that is left to the file identity.
QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
} // namespace

QStringList RunFiles::possiblePieces(const QString& output)
{
    const QFileInfo info(output);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // Both parts of the name are escaped, so a dot or bracket in them matches only itself. For
    // beach.png this accepts beach-0001.png and beach-12345.png but not beach-001.png, since
    // pieceName() pads to four digits and lets longer numbers grow.
    const QRegularExpression piece(QLatin1Char('^') + QRegularExpression::escape(info.completeBaseName()) +
                                   QStringLiteral("-\\d{4,}") + QRegularExpression::escape(suffix) + QLatin1Char('$'));
    QStringList found;
    const QDir folder = info.dir();
    // Hidden files are listed too: the pieces of .beach.png are hidden themselves. System adds
    // special files such as pipes, which checkWritten() then refuses.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (piece.match(name).hasMatch())
            found << folder.filePath(name);
    return found;
}

// Goes through the written files in order and stops at the first problem. Each is compared with
// the files read, then with those written before it, and is then remembered for those that follow.
std::optional<QString> RunFiles::checkWritten(const QList<RunFiles::Named>& written, const QList<RunFiles::Named>& read)
{
    const auto native = [](const QString& path) { return QDir::toNativeSeparators(path); };
    std::map<FileIdentity, RunFiles::Named> readByIdentity;
    // A read file without an identity is left out, as nothing can clash with it by inode. When two
    // entries are the same file, emplace() keeps the first, and that one is named in the message.
    for (const RunFiles::Named& file : read)
        if (const auto identity = fileIdentity(file.path))
            readByIdentity.emplace(*identity, file);
    QHash<QString, RunFiles::Named> writtenByPath;
    std::map<FileIdentity, RunFiles::Named> writtenByIdentity;
    for (const RunFiles::Named& file : written) {
        struct stat status {};
        const bool exists = ::stat(QFile::encodeName(file.path).constData(), &status) == 0;
        // Refuses a folder or a device such as /dev/null. A link to a regular file passes, because
        // stat() looked at its target.
        if (exists && !S_ISREG(status.st_mode))
            return QStringLiteral("%1 %2 is not a regular file; only a regular file is ever replaced.")
                .arg(file.role, native(file.path));
        if (exists)
            if (const auto same = readByIdentity.find({status.st_dev, status.st_ino}); same != readByIdentity.end())
                return QStringLiteral("%1 %2 is %3 %4.").arg(file.role, native(file.path), same->second.role,
                                                               native(same->second.path));
        const RunFiles::Named* earlier = nullptr;
        // The path comes first because a new output has no identity yet: a.png and ./a.png meet
        // here, while two hard links to one existing file meet in the second lookup. That lookup
        // also runs after a failed stat(), with a zeroed key, so `exists` must hold before its
        // result counts.
        if (const auto byPath = writtenByPath.constFind(cleanAbsolute(file.path)); byPath != writtenByPath.constEnd())
            earlier = &*byPath;
        else if (const auto byIdentity = writtenByIdentity.find({status.st_dev, status.st_ino});
                 exists && byIdentity != writtenByIdentity.end())
            earlier = &byIdentity->second;
        if (earlier) {
            // Two different inputs led to one output, so the message names the inputs. Outputs of
            // the same input, or a clash with the manifest, which has no input, get the message
            // with the option names below.
            if (!earlier->input.isEmpty() && !file.input.isEmpty() && earlier->input != file.input)
                return QStringLiteral("%1 and %2 would both be written to %3; {ext} or {dir} in the output tell them "
                                      "apart.")
                    .arg(earlier->input, file.input, file.path);
            return QStringLiteral("%1 %2 and %3 %4 are one file: give each its own name.")
                .arg(earlier->role, native(earlier->path), file.role, native(file.path));
        }
        writtenByPath.insert(cleanAbsolute(file.path), file);
        if (exists)
            writtenByIdentity.emplace(FileIdentity{status.st_dev, status.st_ino}, file);
    }
    return std::nullopt;
}

QList<RunFiles::Named> RunFiles::writtenBy(const CliOptions& options)
{
    const QString outputRole = options.video ? QStringLiteral("--video") : QStringLiteral("-o");
    QList<RunFiles::Named> written;
    // Outputs that were not asked for have an empty path. If they were kept, two of them would
    // share one key in checkWritten() and be reported as the same file.
    const auto add = [&written](const QString& role, const QString& path, const QString& input) {
        if (!path.isEmpty())
            written << RunFiles::Named{role, path, input};
    };
    for (const CliOptions::Task& task : options.tasks) {
        add(outputRole, task.output, task.input);
        for (const QString& output : task.otherSlitOutputs)
            add(outputRole, output, task.input);
        add(QStringLiteral("--times"), task.timesOutput, task.input);
        for (const QString& output : task.otherSlitTimesOutputs)
            add(QStringLiteral("--times"), output, task.input);
        add(QStringLiteral("--speed-log"), task.speedLogOutput, task.input);
        add(QStringLiteral("--snapshot"), task.snapshotOutput, task.input);
    }
    add(QStringLiteral("--manifest"), options.manifest, QString());
    return written;
}

QList<RunFiles::Named> RunFiles::readBy(const QList<Named>& inputs, const QString& motionTable, const CliOptions& options)
{
    QList<Named> read = inputs;
    if (!motionTable.isEmpty())
        read << Named{QStringLiteral("the motion table"), motionTable, QString()};
    if (options.video && !options.video->timeMap.isEmpty())
        read << RunFiles::Named{QStringLiteral("the time map"), options.video->timeMap, QString()};
    return read;
}

QList<RunFiles::Named> RunFiles::piecesThatMayBeReplaced(const CliOptions& options)
{
    QList<RunFiles::Named> pieces;
    if (options.splitBands > 0)
        for (const CliOptions::Task& task : options.tasks)
            for (const QString& piece : possiblePieces(task.output))
                pieces << RunFiles::Named{QStringLiteral("-o"), piece, task.input};
    return pieces;
}

std::optional<QString> RunFiles::checkConversion(const QList<Named>& inputs, const QString& motionTable,
                                                 const CliOptions& options)
{
    // Built once, as the check of the whole run and the check of each piece compare against the
    // same files.
    const QList<Named> read = readBy(inputs, motionTable, options);
    if (const std::optional<QString> problem = checkWritten(writtenBy(options), read))
        return problem;
    // Pieces already there are replaced only one by one, as the strip reaches them: each is checked
    // against the inputs alone.
    for (const RunFiles::Named& piece : piecesThatMayBeReplaced(options))
        if (const std::optional<QString> problem = checkWritten({piece}, read))
            return problem;
    return std::nullopt;
}

QStringList RunFiles::outputsOf(const CliOptions& options, const CliOptions::Task& task)
{
    // In pieces, the first piece is always written, the whole strip never.
    QStringList outputs{options.splitBands > 0 ? pieceName(task.output, 1) : task.output};
    outputs << task.otherSlitOutputs << task.timesOutput << task.otherSlitTimesOutputs;
    // An empty path does not exist, so one left in the list would keep alreadyDone() from
    // returning true.
    outputs.removeAll(QString());
    return outputs;
}

QStringList RunFiles::writtenFor(const CliOptions& options, const CliOptions::Task& task)
{
    // These two stay out of outputsOf(), so alreadyDone() does not ask whether they are there.
    QStringList written = outputsOf(options, task) + QStringList{task.speedLogOutput, task.snapshotOutput};
    written.removeAll(QString());
    return written;
}

bool RunFiles::alreadyDone(const CliOptions& options, const CliOptions::Task& task)
{
    // Every file is put in place whole, never written where it lies: one that is there is complete.
    const QStringList outputs = outputsOf(options, task);
    // With --split, the first piece alone stands for the strip here, as the number of pieces is
    // not known from the options.
    return std::all_of(outputs.begin(), outputs.end(), [](const QString& path) { return QFileInfo::exists(path); });
}

QString RunFiles::pieceName(const QString& output, long long number)
{
    const QFileInfo info(output);
    const QString name = QStringLiteral("%1-%2").arg(info.completeBaseName()).arg(number, 4, 10, QLatin1Char('0'));
    const QString withSuffix = info.suffix().isEmpty() ? name : name + QLatin1Char('.') + info.suffix();
    // A bare name stays bare, although info.path() gives "." for it: beach.png becomes
    // beach-0003.png, and out/beach.png becomes out/beach-0003.png.
    return output.contains(QLatin1Char('/')) ? info.path() + QLatin1Char('/') + withSuffix : withSuffix;
}
