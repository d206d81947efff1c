// Loaded into the real varnel binary (LD_PRELOAD) by closeduringconversion.sh: opens a long video,
// presses Start, and ends the event loop while the conversion runs, by closing the window or, when
// EXIT_DRIVER_CODE is set, by exiting the loop with that code.
#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>

namespace {
QWidget* mainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("f_main"))
            return widget;
    return nullptr;
}

void writeLongVideo(const QString& path)
{
    cv::VideoWriter writer(path.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25,
                           cv::Size(320, 240));
    cv::Mat frame(240, 320, CV_8UC3);
    for (int k = 0; k < 3000; ++k) {
        frame.setTo(cv::Scalar(k % 256, (k / 256) % 256, 77));
        writer.write(frame);
    }
}

void drive()
{
    const QString video = QString::fromLocal8Bit(qgetenv("EXIT_DRIVER_VIDEO"));
    writeLongVideo(video);
    QTimer::singleShot(300, [video] {
        QWidget* window = mainWindow();
        if (!window || !QMetaObject::invokeMethod(window, "loadDataFromFileAndUpdateForm", Q_ARG(QString, video))) {
            std::fprintf(stderr, "exit driver: no window to drive\n");
            std::exit(90);
        }
        window->findChild<QPushButton*>(QStringLiteral("b_start"))->click();
        QTimer::singleShot(150, [window] {
            auto* start = window->findChild<QPushButton*>(QStringLiteral("b_start"));
            if (start->text() == QLatin1String("Started"))
                std::fprintf(stderr, "exit driver: ending mid-conversion\n");
            if (qEnvironmentVariableIsSet("EXIT_DRIVER_CODE"))
                QCoreApplication::exit(qEnvironmentVariableIntValue("EXIT_DRIVER_CODE"));
            else
                window->close();
        });
    });
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(drive)
