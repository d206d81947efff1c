#pragma once

#include "clioptions.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The files a run reads and writes, checked before any work is done.
class RunFiles {
public:
    // A file the run reads or writes, with what the user called it: "-o", "--times", "the input".
    struct Named {
        QString role;
        QString path;
        QString input; // whose output it is; empty for the run's own (the manifest)
    };

    // Every file written: never one that the run reads (by device and inode, so under any name),
    // never twice, never anything but a regular file.
    static std::optional<QString> checkWritten(const QList<Named>& written, const QList<Named>& read);
    // What the tasks write, each file named by its option.
    static QList<Named> writtenBy(const CliOptions& options);
    // What the tasks read: their inputs, the motion table (empty: none) and the time map.
    static QList<Named> readBy(const QList<Named>& inputs, const QString& motionTable, const CliOptions& options);
    // With --split, the pieces already in the folder that the strip's pieces would replace.
    static QList<Named> piecesThatMayBeReplaced(const CliOptions& options);
    // The written files against the read ones; pieces already there, which are replaced one by
    // one as the strip reaches them, against the inputs alone.
    static std::optional<QString> checkConversion(const QList<Named>& inputs, const QString& motionTable,
                                                  const CliOptions& options);
    // The files already in `output`'s folder that --split could write over: beach-0001.png, … for
    // beach.png.
    static QStringList possiblePieces(const QString& output);
    // beach.png, 3 -> beach-0003.png
    static QString pieceName(const QString& output, long long number);
    // The files of a task that --skip-existing looks for and the manifest lists.
    static QStringList outputsOf(const CliOptions& options, const CliOptions::Task& task);
    // Those and the files written beside them: the speed log and the snapshot.
    static QStringList writtenFor(const CliOptions& options, const CliOptions::Task& task);
    // With --skip-existing: every file the task would write is there.
    static bool alreadyDone(const CliOptions& options, const CliOptions::Task& task);
};
