#pragma once

#include "form/mainwindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

// Opens `path` in the window as Open File does and waits, serving events, for the open to finish;
// returns whether the file is now the chosen one. For the tests and the benchmark.
inline bool openAndWait(MainWindow& window, const QString& path, int timeoutMs = 30000)
{
    bool finished = false;
    bool opened = false;
    const QMetaObject::Connection connection =
        QObject::connect(&window, &MainWindow::fileOpenFinished, [&](const QString& which, bool ok) {
            if (which == path) {
                finished = true;
                opened = ok;
            }
        });
    window.loadDataFromFileAndUpdateForm(path);
    QElapsedTimer clock;
    clock.start();
    while (!finished && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QObject::disconnect(connection);
    return opened;
}
