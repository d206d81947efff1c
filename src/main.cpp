#include "mainwindow.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    Q_INIT_RESOURCE(resources);
    QApplication app(argc, argv);
    auto* window = new MainWindow;
    window->show();
    const int exitCode = app.exec();
    // Workers are not waited for: leave without running destructors they might still be using.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
