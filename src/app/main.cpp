/*
 * Starts the window program in stages, so that whatever can be answered without a display is
 * answered before the toolkit needs one. Help and version come first, then the display check, and
 * only then are the application, the parser and the window made. The early stages scan the raw
 * arguments themselves, because no application object exists yet. Exit code 2 means a bad command
 * line or camera, 1 means no display.
 */
#include "form/mainwindow.h"
#include "source/filenamecodec.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {
// Shared by all the paths that parse, so the help text and the accepted options stay the same with
// and without a window.
void describeOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Turns a video, or the live camera, into one strip image: from every frame a band of rows or columns, "
        "stacked in frame order. varnel-cli makes the same strips without a window."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(QStringLiteral("camera"),
                                        QStringLiteral("The camera Connect opens: a number (0 is the first) or a "
                                                       "device such as /dev/video2."),
                                        QStringLiteral("DEVICE")));
    parser.addPositionalArgument(QStringLiteral("VIDEO"), QStringLiteral("A video file to open."),
                                 QStringLiteral("[VIDEO]"));
}

// --help and --version answer without a window, so without a display either.
bool asksForHelpOrVersion(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        // What follows "--" is a file name, not an option: "varnel -- --help" opens a file called
        // --help.
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        for (const char* option : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    }
    return false;
}

// The window needs a display, and the toolkit aborts without one: say so, after what is wrong
// with the command line, if anything.
bool hasDisplay(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0)
            return true; // the toolkit's own choice, e.g. offscreen
    // A variable that is set but empty counts as missing, so DISPLAY="" alone does not pass.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    return false;
}

// A core application needs no display, yet still lets the parser read the arguments. A mistake in
// the command line is reported in preference to the missing display.
int refuseWithoutDisplay(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    describeOptions(parser);
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "varnel: %s\nTry 'varnel --help' for more information.\n", qPrintable(parser.errorText()));
        return 2;
    }
    std::fputs("varnel: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
               "varnel-cli makes strips without one.\n",
               stderr);
    return 1;
}

int answerHelpOrVersion(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    QCommandLineParser parser;
    describeOptions(parser);
    // The result is ignored on purpose of answering: help is printed even when another argument is
    // unknown.
    parser.parse(QCoreApplication::arguments());
    // Help wins when both are asked for.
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
    if (!hasDisplay(argc, argv))
        return refuseWithoutDisplay(argc, argv);
    Q_INIT_RESOURCE(resources);
    QApplication app(argc, argv);
    FileNameCodec::install();
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(VARNEL_APP_ID));
    // The toolkit has taken its own options (-platform, -style...); what is left is Varnel's.
    QCommandLineParser parser;
    describeOptions(parser);
    // parse() only reports a failure, where process() would end the program itself, so the message
    // and exit code are chosen here.
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "varnel: %s\nTry 'varnel --help' for more information.\n",
                     qPrintable(parser.errorText()));
        return 2;
    }
    CameraChoice camera = CameraChoice::stored();
    if (parser.isSet(QStringLiteral("camera"))) {
        const QString device = parser.value(QStringLiteral("camera"));
        // Checked before the window is made, so an unusable device ends the program with a message
        // and no window appears.
        if (const QString problem = cameraDeviceProblem(device); !problem.isEmpty()) {
            std::fprintf(stderr, "varnel: cannot use %s as the camera: %s.\n", qPrintable(device), qPrintable(problem));
            return 2;
        }
        // Naming the stored device again keeps its stored size and rate. With 0 stored, "--camera
        // 0" keeps them and "--camera 1" starts from defaults.
        if (camera.device != device)
            camera = CameraChoice{device}; // another camera: its own size and rate
    }
    MainWindow window;
    window.choices().setCamera(camera);
    // A stored camera alone does not switch the method; only the option does.
    if (parser.isSet(QStringLiteral("camera")))
        window.useCameraMethod();
    window.show();
    // A recording a crash or a power cut interrupted is offered back.
    QTimer::singleShot(0, &window, [&window] { window.offerRecovery(); });
    // Opened once the event loop runs, with the window already shown. Only the first name is used,
    // and it is copied into the lambda.
    if (!parser.positionalArguments().isEmpty())
        QTimer::singleShot(0, &window, [&window, file = parser.positionalArguments().constFirst()] {
            window.openFromOutside(file);
        });
    // The window's destructor lets a save under way finish its file and joins every worker.
    return app.exec();
}
