#include "mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {
void describeOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Turns a video, or the live camera, into one strip image: from every frame a band of rows or columns, "
        "stacked in frame order. varnel-cli makes the same strips without a window."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("VIDEO"), QStringLiteral("A video file to open."),
                                 QStringLiteral("[VIDEO]"));
}

// --help and --version answer without a window, so without a display either.
bool asksForHelpOrVersion(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        for (const char* option : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    }
    return false;
}

int answerHelpOrVersion(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    QCommandLineParser parser;
    describeOptions(parser);
    parser.parse(QCoreApplication::arguments());
    const bool version = parser.isSet(QStringLiteral("version")) && !parser.isSet(QStringLiteral("help"));
    std::fputs(qPrintable(version ? QStringLiteral("varnel %1\n").arg(QStringLiteral(VARNEL_VERSION))
                                  : parser.helpText()),
               stdout);
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    if (asksForHelpOrVersion(argc, argv))
        return answerHelpOrVersion(argc, argv);
    Q_INIT_RESOURCE(resources);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(VARNEL_APP_ID));
    // The toolkit has taken its own options (-platform, -style...); what is left is Varnel's.
    QCommandLineParser parser;
    describeOptions(parser);
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "varnel: %s\nTry 'varnel --help' for more information.\n",
                     qPrintable(parser.errorText()));
        return 2;
    }
    MainWindow window;
    window.show();
    if (!parser.positionalArguments().isEmpty())
        QTimer::singleShot(0, &window, [&window, file = parser.positionalArguments().constFirst()] {
            window.openFromOutside(file);
        });
    // The window's destructor lets a save under way finish its file and joins every worker.
    return app.exec();
}
