/*
 * Turns the recovery logs left in the default folder into strip files, or lists them when no
 * output is given. Damaged logs are reported first and raise the exit status from 0 to 1. Each
 * remaining log then goes through a StripComposer of its own: restored into it, written from its
 * snapshot, and deleted after the write. A log that fails is counted and skipped, so the others
 * still get their turn.
 */
#include "recovercommand.h"

#include "band/stripcomposer.h"
#include "output/stripwriter.h"
#include "progressline.h"
#include "record/recoverylog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cstdio>

int runRecoverCommand(const CliOptions& options)
{
    std::vector<RecoveryLog::Damaged> damaged;
    const std::vector<RecoveryLog::Found> logs = RecoveryLog::findLeftBehind(RecoveryLog::defaultFolder(), &damaged);
    for (const RecoveryLog::Damaged& log : damaged)
        printLine(stderr, RecoveryLog::damagedText(log));
    // Kept apart from the failures counted later, so that a mere listing, or a folder with nothing
    // to recover, also returns 1 when a log was damaged.
    const int damagedStatus = damaged.empty() ? 0 : 1;
    const QLocale english(QLocale::English);
    if (logs.empty()) {
        const QStringList inUse = RecoveryLog::inUse(RecoveryLog::defaultFolder());
        // A recording in use explains the empty result, so the plain message is held back for it.
        // The quiet option silences that message but not the lines about recordings in use.
        if (!options.quiet && inUse.isEmpty())
            printLine(stdout, QStringLiteral("No recording to recover in %1.").arg(QDir::toNativeSeparators(RecoveryLog::defaultFolder())));
        for (const QString& path : inUse)
            printLine(stdout, QStringLiteral("%1: a running Varnel is still recording it (or has it open); it is not "
                                             "recovered while it is in use.")
                                  .arg(QDir::toNativeSeparators(path)));
        return damagedStatus;
    }
    const QString& pattern = options.recoverOutput;
    // Without an output nothing is restored or removed: the list is built from what
    // findLeftBehind() returned.
    if (pattern.isEmpty()) {
        for (const RecoveryLog::Found& log : logs)
            printLine(stdout, QStringLiteral("%1: recorded %2, %3, %4 bands")
                                  .arg(QDir::toNativeSeparators(log.path),
                                       log.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), RecoveryLog::lengthText(log.seconds),
                                       english.toString(log.bands)));
        return damagedStatus;
    }
    // Without {name} every log would get the same output path: the second would be refused or,
    // with --overwrite, replace the first strip, whose log is already deleted. A single log may go
    // to a fixed name.
    if (logs.size() > 1 && !pattern.contains(QStringLiteral("{name}"))) {
        printLine(stderr, QStringLiteral("%1 recordings to write: the output must hold {name}.\nTry 'varnel-cli --help' for more information.")
                              .arg(logs.size()));
        return 2;
    }
    int failures = 0;
    for (const RecoveryLog::Found& log : logs) {
        // Works on a copy, as the next log needs the pattern with {name} still in it. With
        // out/{name}.png, a log whose complete base name is a.b goes to out/a.b.png.
        const QString output = QString(pattern).replace(QStringLiteral("{name}"), QFileInfo(log.path).completeBaseName());
        StripComposer strip;
        if (const Failure unread = RecoveryLog::restore(log.path, strip)) {
            printLine(stderr, QStringLiteral("Cannot recover %1: %2.").arg(QDir::toNativeSeparators(log.path), unread.message()));
            ++failures;
            continue;
        }
        if (!options.overwrite && QFileInfo::exists(output)) {
            printLine(stderr, QStringLiteral("%1 already exists; --overwrite replaces it.").arg(QDir::toNativeSeparators(output)));
            ++failures;
            continue;
        }
        const StripFormat format = *stripFormatForPath(output);
        StripWriteOptions written;
        // The writer gets the same choice as the check above, which cannot speak for a file
        // created between it and the write.
        written.replaceExisting = options.overwrite;
        if (const Failure unwritten = writeStrip(strip.strip().snapshot(), strip.times(), output, format, written)) {
            printLine(stderr, QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(output), unwritten.message()));
            ++failures;
            continue;
        }
        // Each failure above leaves by `continue`, so a log whose strip was not written stays for
        // another run.
        QFile::remove(log.path); // written: nothing is left to recover
        if (!options.quiet)
            printLine(stdout, QStringLiteral("%1: %2x%3 pixels from %4 bands, recorded %5")
                                  .arg(QDir::toNativeSeparators(output))
                                  .arg(strip.strip().cols())
                                  .arg(strip.strip().rows())
                                  .arg(english.toString(strip.times().count()))
                                  .arg(log.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    }
    // Three logs with one failed write give two strips and status 1; with no failure, the damaged
    // logs decide.
    return failures > 0 ? 1 : damagedStatus;
}
