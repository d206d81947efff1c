/*
 * Turns one command line into one exit status: the parsed options pick the join, recovery, camera
 * or batch runner, tested in that order, and the first match runs alone.
 */
#include "clirun.h"

#include "batchrunner.h"
#include "clioptions.h"
#include "joincommand.h"
#include "recovercommand.h"
#include "source/filenamecodec.h"

#include <QCoreApplication>

#include <cstdio>

int runCli(int argc, char* argv[], const CameraOpener& openCamera)
{
    QCoreApplication app(argc, argv);
    FileNameCodec::install();
    QCoreApplication::setApplicationName(QStringLiteral("varnel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    QString message;
    int exitCode = 0;
    const std::optional<CliOptions> options = parseCliOptions(QCoreApplication::arguments(), message, exitCode);
    if (!options) {
        // A message without a final newline gets one. Exit code 0 goes to stdout, so help can be
        // piped; a usage error goes to stderr.
        std::fputs(qPrintable(FileNameCodec::shown(message.endsWith(QLatin1Char('\n')) ? message : message + QLatin1Char('\n'))),
                   exitCode == 0 ? stdout : stderr);
        return exitCode;
    }
    if (!options->joinPieces.isEmpty())
        return runJoinCommand(*options);
    if (options->recover)
        return runRecoverCommand(*options);
    if (options->camera)
        return CameraRecorder(*options, openCamera).run();
    return BatchRunner(*options).run();
}
