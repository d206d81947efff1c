// Loaded into the real varnel binary (LD_PRELOAD) by the scripts that end the program in the middle
// of its work. EXIT_DRIVER_MODE says how:
//   close      opens a long video, presses Start, closes the window mid-conversion and answers
//              the question about the unsaved strip with Discard;
//   exit       the same, but ends the event loop with the code EXIT_DRIVER_CODE;
//   argument   checks that the file given on the command line (EXIT_DRIVER_VIDEO) was opened,
//              and exits with 0 when it was, 91 when not;
//   showcase   converts the file given on the command line, fits the strip to the view and stays
//              open (for screenshots), then triggers the action EXIT_DRIVER_SHOW names, if any;
//   save       converts the whole video with thick bands, saves the strip as EXIT_DRIVER_SAVE (a
//              JPEG 2000 file, seconds of work) and closes the window as soon as the save begins.
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>

#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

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

// Runs `answer` on the next modal dialog of type T as soon as it shows.
template <typename T> void whenModal(std::function<void(T*)> answer)
{
    QTimer::singleShot(20, [answer] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()))
            answer(dialog);
        else
            whenModal<T>(answer);
    });
}

// Presses Start and runs `then` once the conversion has ended (Start is enabled again).
void convertThen(QWidget* window, std::function<void()> then)
{
    auto* start = window->findChild<QPushButton*>(QStringLiteral("b_start"));
    start->click();
    auto* poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, [start, poll, then] {
        if (!start->isEnabled())
            return;
        poll->stop();
        then();
    });
    poll->start(50);
}

void fail(const char* why)
{
    std::fprintf(stderr, "exit driver: %s\n", why);
    std::exit(90);
}

// Runs `then` once the window shows `video` as its chosen file, ready to start.
void whenOpened(QWidget* window, const QString& video, std::function<void()> then)
{
    auto* poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, [window, video, poll, then] {
        auto* name = window->findChild<QLabel*>(QStringLiteral("l_filename"));
        auto* main = window->findChild<QWidget*>(QStringLiteral("gb_main"));
        if (!name || name->accessibleName() != video || !main->isEnabled())
            return;
        poll->stop();
        then();
    });
    poll->start(20);
}

void driveOpenedFile(QWidget* window, const QByteArray& mode);

void drive()
{
    const QString video = QString::fromLocal8Bit(qgetenv("EXIT_DRIVER_VIDEO"));
    const QByteArray mode = qgetenv("EXIT_DRIVER_MODE");
    if (mode == "showcase") {
        QTimer::singleShot(800, [] {
            QWidget* window = mainWindow();
            auto* position = window->findChild<QSpinBox*>(QStringLiteral("sb_slice_start_position"));
            position->setValue(position->maximum() / 2);
            convertThen(window, [window] {
                window->findChild<QAction*>(QStringLiteral("a_zoom_fit"))->trigger();
                std::fprintf(stderr, "exit driver: ready\n");
                // EXIT_DRIVER_SHOW: an action to trigger then (a menu or a dialog to look at).
                const QString shown = QString::fromLocal8Bit(qgetenv("EXIT_DRIVER_SHOW"));
                if (auto* action = window->findChild<QAction*>(shown); action && !shown.isEmpty())
                    QTimer::singleShot(300, action, &QAction::trigger);
            });
        });
        return;
    }
    if (mode == "argument") {
        // Checks every 50 ms, for up to 30 s: a slow machine may take a while to open it.
        // Owned by the application, and gone with it: the program ends through its destructors.
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        auto* poll = new QTimer(QCoreApplication::instance());
        QObject::connect(poll, &QTimer::timeout, [video, clock] {
            QWidget* window = mainWindow();
            auto* name = window ? window->findChild<QLabel*>(QStringLiteral("l_filename")) : nullptr;
            auto* main = window ? window->findChild<QWidget*>(QStringLiteral("gb_main")) : nullptr;
            const bool opened = name && name->accessibleName() == video && main->isEnabled();
            if (!opened && clock->elapsed() < 30000)
                return;
            std::fprintf(stderr, "exit driver: %s\n", opened ? "the file was opened" : "the file was not opened");
            QCoreApplication::exit(opened ? 0 : 91);
        });
        poll->start(50);
        return;
    }
    writeLongVideo(video);
    QTimer::singleShot(300, [video, mode] {
        QWidget* window = mainWindow();
        if (!window || !QMetaObject::invokeMethod(window, "loadDataFromFileAndUpdateForm", Q_ARG(QString, video)))
            fail("no window to drive");
        whenOpened(window, video, [window, mode] { driveOpenedFile(window, mode); });
    });
}

void driveOpenedFile(QWidget* window, const QByteArray& mode)
{
    {
        auto* start = window->findChild<QPushButton*>(QStringLiteral("b_start"));
        if (mode == "save") {
            window->findChild<QSpinBox*>(QStringLiteral("sb_slice_width"))->setValue(12);
            convertThen(window, [window] {
                whenModal<QFileDialog>([](QFileDialog* dialog) {
                    dialog->selectNameFilter(QStringLiteral("JPEG 2000 (*.jp2)"));
                    // Typed into the name field: the dialog then takes the whole path as it is.
                    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                        ->setText(QString::fromLocal8Bit(qgetenv("EXIT_DRIVER_SAVE")));
                    static_cast<QDialog*>(dialog)->accept();
                    std::fprintf(stderr, "exit driver: saving %s\n", qPrintable(dialog->selectedFiles().value(0)));
                    QTimer::singleShot(200, [] {
                        std::fprintf(stderr, "exit driver: closing during the save\n");
                        mainWindow()->close();
                    });
                });
                window->findChild<QPushButton*>(QStringLiteral("b_save"))->click();
            });
            return;
        }
        start->click();
        QTimer::singleShot(150, [window, start, mode] {
            if (start->text() == QLatin1String("Started"))
                std::fprintf(stderr, "exit driver: ending mid-conversion\n");
            if (mode == "exit") {
                QCoreApplication::exit(qEnvironmentVariableIntValue("EXIT_DRIVER_CODE"));
                return;
            }
            whenModal<QMessageBox>([](QMessageBox* question) { question->done(QMessageBox::Discard); });
            window->close();
        });
    }
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(drive)
