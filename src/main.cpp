#include "mainwindow.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    Q_INIT_RESOURCE(resources);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(VARNEL_APP_ID));
    auto* window = new MainWindow;
    window->show();
    // `varnel FILE`: the toolkit has taken its own options; the first argument left is the file.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1)
        QTimer::singleShot(0, window, [window, file = arguments.at(1)] { window->openFromOutside(file); });
    const int exitCode = app.exec();
    // A save under way finishes its file first; other workers are not waited for: leave without
    // running destructors they might still be using.
    window->waitForSaveToFinish();
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
