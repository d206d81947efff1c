// varnel-cli: the window's strips from the command line, for one video or many.
#include "batchrunner.h"
#include "clioptions.h"

#include <QCoreApplication>

#include <cstdio>

// Parses the arguments and gives the options to BatchRunner, whose result is the exit status.
// Without options, the parser's message and exit code end the run.
int main(int argc, char* argv[])
{
    // Must exist before QCoreApplication::arguments() is called below.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    QString message;
    int exitCode = 0;
    const std::optional<CliOptions> options = parseCliOptions(QCoreApplication::arguments(), message, exitCode);
    if (!options) {
        std::fputs(qPrintable(message.endsWith(QLatin1Char('\n')) ? message : message + QLatin1Char('\n')),
                   exitCode == 0 ? stdout : stderr);
        return exitCode;
    }
    return BatchRunner(*options).run();
}
