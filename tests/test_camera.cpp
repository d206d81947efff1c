// The camera: connecting, the live preview with its red mark, recording, the frame queue, and
// cameras that cannot open or stop delivering.
#include "controllers/guilink.h"
#include "form/mainwindow.h"
#include "view/previewimagewidget.h"
#include "record/framequeue.h"
#include "record/recoverylog.h"
#include "smalldisk.h"
#include "source/cameradevices.h"
#include "controllers/stripdocument.h"
#include "testcamera.h"
#include "testsupport.h"
#include "windowharness.h"

#include <QAction>
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QSettings>
#include <QStandardPaths>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <thread>

using fixtures::expectedRgb;
using fixtures::frameOf;

class CameraTest : public QObject, protected WindowHarness {
    Q_OBJECT
    QTemporaryDir dir;
    QString vga;   // 640 x 480, 30 frames
    QString small; // 320 x 240, 10 frames
    std::shared_ptr<std::atomic<int>> liveCameras = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<QTemporaryDir> recoveries;


    void useCamera(const QString& path, double fps = 60, long limit = -1)
    {
        auto live = liveCameras;
        window->setCameraOpener([=](const CameraChoice&) {
            return TestCamera::asCamera(path.toStdString(), fps, limit, live);
        });
    }
    void connectCamera()
    {
        find<QComboBox>("cb_method")->setCurrentIndex(1);
        connectButton()->click();
        QVERIFY(waitUntil([&] { return connectButton()->text() == QLatin1String("Disconnect"); }));
    }
    void disconnectCamera()
    {
        connectButton()->click();
        QVERIFY(waitUntil([&] { return liveCameras->load() == 0; }));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The camera chosen in the dialog is kept in a test folder, never the user's.
        QStandardPaths::setTestModeEnabled(true);
        initTestResources();
        vga = dir.filePath("vga.avi");
        small = dir.filePath("small.avi");
        fixtures::writeVideo(vga, 30, cv::Size(640, 480));
        fixtures::writeVideo(small, 10, cv::Size(320, 240));
    }
    void init()
    {
        window = std::make_unique<MainWindow>();
        recoveries = std::make_unique<QTemporaryDir>();
        window->setRecoveryFolder(recoveries->path());
        window->show();
        useCamera(vga);
    }
    void cleanup()
    {
        closeMessageBoxes();
        window.reset();
        QCOMPARE(liveCameras->load(), 0); // the window's end joined its camera session
    }

    void connectingThenConnected()
    {
        find<QComboBox>("cb_method")->setCurrentIndex(1);
        QVERIFY(find<QGroupBox>("gb_webcam")->isVisible());
        QVERIFY(!find<QGroupBox>("gb_file")->isVisible());
        connectButton()->click();
        QCOMPARE(connectButton()->text(), QStringLiteral("Connecting..."));
        QVERIFY(!connectButton()->isEnabled());
        QVERIFY(!mainBox()->isEnabled());
        QVERIFY(waitUntil([&] { return connectButton()->text() == QLatin1String("Disconnect"); }));
        QVERIFY(connectButton()->isEnabled());
        QVERIFY(mainBox()->isEnabled());
        QCOMPARE(find<QLabel>("l_size_info")->text(), QStringLiteral("Size: 640.0x480.0"));
        QCOMPARE(frameSize(SourceMode::Camera).width, 640);
        QCOMPARE(find<QSpinBox>("sb_slice_start_position")->maximum(), 479);
        QVERIFY(!lastCameraPicture().empty());
    }

    void recordsTheBandAndMarksItInRed_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("width");
        QTest::newRow("rows 200-203") << 0 << 200 << 4;
        QTest::newRow("columns 10-12") << 1 << 10 << 3;
    }
    void recordsTheBandAndMarksItInRed()
    {
        QFETCH(int, direction);
        QFETCH(int, position);
        QFETCH(int, width);
        connectCamera();
        find<QComboBox>("cb_slice_direction")->setCurrentIndex(direction);
        find<QSpinBox>("sb_slice_start_position")->setValue(position);
        find<QSpinBox>("sb_slice_width")->setValue(width);
        start()->click();
        QCOMPARE(start()->text(), QStringLiteral("Starting..."));
        QVERIFY(!find<QComboBox>("cb_method")->isEnabled());
        QVERIFY(waitUntil([&] { return !window->document()->isEmpty() && !connectButton()->isEnabled(); }));
        QVERIFY(waitUntil([&] { const cv::Mat s = window->document()->image(); return (direction == 0 ? s.rows : s.cols) >= 5 * width; }));
        stop()->click();
        QVERIFY(connectButton()->isEnabled());

        // Every band is the frame's own pixels: the red mark never reaches the strip.
        const cv::Mat strip = window->document()->image();
        const int lines = direction == 0 ? strip.rows : strip.cols;
        QCOMPARE(lines % width, 0);
        QCOMPARE(direction == 0 ? strip.cols : strip.rows, direction == 0 ? 640 : 480);
        for (int i = 0; i < lines; ++i) {
            const int frame = frameOf(direction == 0 ? strip.at<cv::Vec3b>(i, 0) : strip.at<cv::Vec3b>(0, i));
            for (int j = 0; j < (direction == 0 ? 640 : 480); j += 7) {
                const int source = position + i % width;
                const cv::Vec3b got = direction == 0 ? strip.at<cv::Vec3b>(i, j) : strip.at<cv::Vec3b>(j, i);
                QCOMPARE(got, direction == 0 ? expectedRgb(frame, source, j) : expectedRgb(frame, j, source));
            }
        }

        // The preview: a red outline along the band's first and last line, across the whole frame.
        QVERIFY(waitUntil([&] { return previewWidget()->image().size() == cv::Size(640, 480); }));
        const cv::Mat preview = previewWidget()->image();
        const cv::Vec3b red(255, 0, 0);
        const int lastLine = position + width - 1;
        for (int t : {1, 100, 320, 470}) {
            QCOMPARE(direction == 0 ? preview.at<cv::Vec3b>(position, t) : preview.at<cv::Vec3b>(t, position), red);
            QCOMPARE(direction == 0 ? preview.at<cv::Vec3b>(lastLine, t) : preview.at<cv::Vec3b>(t, lastLine), red);
        }
        // Its ends close the outline at the frame's edges; far from the band the frame is untouched.
        QCOMPARE(direction == 0 ? preview.at<cv::Vec3b>(position + 1, 0) : preview.at<cv::Vec3b>(0, position + 1), red);
        QCOMPARE(direction == 0 ? preview.at<cv::Vec3b>(position + 1, 639) : preview.at<cv::Vec3b>(479, position + 1), red);
        const int far = position + width + 20;
        const int frame = frameOf(preview.at<cv::Vec3b>(direction == 0 ? far : 5, direction == 0 ? 5 : far));
        QCOMPARE(direction == 0 ? preview.at<cv::Vec3b>(far, 5) : preview.at<cv::Vec3b>(5, far),
                 direction == 0 ? expectedRgb(frame, far, 5) : expectedRgb(frame, 5, far));
    }

    void stopThenStartContinuesTheStrip()
    {
        connectCamera();
        start()->click();
        QVERIFY(waitUntil([&] { return window->document()->image().rows >= 3; }));
        stop()->click();
        QCOMPARE(start()->text(), QStringLiteral("Start"));
        const cv::Mat first = window->document()->image().clone();
        int pictures = 0;
        QObject counting;
        connect(cameraConnection(), &CameraController::pictureArrived, &counting, [&] { ++pictures; });
        QVERIFY(waitUntil([&] { return pictures >= 3; }));
        QCOMPARE(window->document()->image().rows, first.rows); // not recording: nothing joins
        start()->click();
        QVERIFY(waitUntil([&] { return window->document()->image().rows >= first.rows + 3; }));
        stop()->click();
        QCOMPARE(cv::norm(window->document()->image().rowRange(0, first.rows), first, cv::NORM_INF), 0.0);
    }

    // Each band keeps the wall-clock moment its frame was grabbed, at the camera's pace.
    void recordedBandsCarryCaptureTimes()
    {
        useCamera(vga, 30);
        connectCamera();
        const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        start()->click();
        QVERIFY(waitUntil([&] { return window->document()->times().count() >= 12; }));
        stop()->click();
        const BandTimes& times = window->document()->times();
        QCOMPARE(times.count(), static_cast<long long>(window->document()->image().rows));
        QVERIFY(times.hasClockTimes());
        for (long long band = 0; band < times.count(); ++band) {
            QVERIFY(times.origin(band).clock);
            QCOMPARE(times.origin(band).frame, band);
            QVERIFY(times.origin(band).seconds >= before - 1);
            if (band > 0)
                QVERIFY(times.origin(band).seconds >= times.origin(band - 1).seconds);
        }
        const double mean = (times.origin(times.count() - 1).seconds - times.origin(0).seconds) / (times.count() - 1);
        // Clock times about a frame apart; a loaded machine (a sanitizer build beside) may pace
        // the stand-in camera a few times slower, never make its times frame numbers or seconds.
        QVERIFY2(mean > 0.5 / 30 && mean < 0.5, qPrintable(QString::number(mean)));
        QVERIFY(times.csv().find("+") != std::string::npos || times.csv().find("Z\n") != std::string::npos);
    }

    void fileModeDropsCameraFrames()
    {
        connectCamera();
        start()->click();
        QVERIFY(waitUntil([&] { return !window->document()->isEmpty(); }));
        stop()->click();
        find<QComboBox>("cb_method")->setCurrentIndex(0);
        QVERIFY(window->document()->isEmpty());
        QVERIFY(!mainBox()->isEnabled());
        const cv::Mat preview = previewWidget()->image().clone();
        int pictures = 0;
        QObject counting;
        connect(cameraConnection(), &CameraController::pictureArrived, &counting, [&] { ++pictures; });
        QVERIFY(waitUntil([&] { return pictures > static_cast<int>(FrameQueue::capacity); }));
        QVERIFY(cameraFramesWaiting() < FrameQueue::capacity); // still taken off the queue
        QVERIFY(window->document()->isEmpty());
        QCOMPARE(cv::norm(previewWidget()->image(), preview, cv::NORM_INF), 0.0);
        QCOMPARE(connectButton()->text(), QStringLiteral("Disconnect")); // still connected
        // Back to the camera: live again.
        find<QComboBox>("cb_method")->setCurrentIndex(1);
        QVERIFY(mainBox()->isEnabled());
        QCOMPARE(find<QLabel>("l_size_info")->text(), QStringLiteral("Size: 640x480"));
        QVERIFY(waitUntil([&] { return cv::norm(previewWidget()->image(), preview, cv::NORM_INF) > 0; }));
    }

    void disconnect()
    {
        connectCamera();
        connectButton()->click();
        QCOMPARE(connectButton()->text(), QStringLiteral("Connect"));
        QVERIFY(!mainBox()->isEnabled());
        QVERIFY(waitUntil([&] { return liveCameras->load() == 0; })); // the worker let go of the camera
        // Nothing more reaches the preview, once every report of the capture is in.
        const cv::Mat preview = previewWidget()->image().clone();
        QVERIFY(waitUntil([&] { return workersSettled(); }));
        QCOMPARE(cv::norm(previewWidget()->image(), preview, cv::NORM_INF), 0.0);
        QVERIFY(connectButton()->isEnabled());
        QVERIFY(!mainBox()->isEnabled());
    }

    void reconnectingWaitsForTheCameraToBeReleased()
    {
        int mostAtOnce = 0;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] { mostAtOnce = std::max(mostAtOnce, liveCameras->load()); });
        watch.start(0);
        for (int round = 0; round < 5; ++round) {
            connectCamera();
            connectButton()->click(); // disconnect, then connect again at once
            connectButton()->click();
            QVERIFY(waitUntil([&] { return connectButton()->text() == QLatin1String("Disconnect"); }));
            connectButton()->click();
        }
        QVERIFY(waitUntil([&] { return liveCameras->load() == 0; }));
        QCOMPARE(mostAtOnce, 1);
    }

    void cameraThatCannotOpen()
    {
        useCamera(dir.filePath("no camera here.avi"));
        find<QComboBox>("cb_method")->setCurrentIndex(1);
        connectButton()->click();
        QVERIFY(waitUntil([&] { return openMessageBoxes().size() == 1; }));
        const QList<QMessageBox*> boxes = openMessageBoxes();
        QVERIFY(boxes.front()->text().contains(QStringLiteral("Cannot open the camera")));
        QCOMPARE(connectButton()->text(), QStringLiteral("Connect"));
        QVERIFY(connectButton()->isEnabled());
        QVERIFY(!mainBox()->isEnabled());
    }

    void cameraThatStopsDeliveringEndsTheConnection()
    {
        useCamera(vga, 60, 20);
        connectCamera();
        start()->click();
        QVERIFY(waitUntil([&] { return openMessageBoxes().size() == 1; }, 15000));
        QVERIFY(openMessageBoxes().front()->text().contains(QStringLiteral("stopped delivering")));
        QCOMPARE(connectButton()->text(), QStringLiteral("Connect"));
        QVERIFY(connectButton()->isEnabled());
        QVERIFY(!mainBox()->isEnabled());
        QCOMPARE(start()->text(), QStringLiteral("Start"));
        QVERIFY(!stop()->isEnabled());
        QVERIFY(find<QComboBox>("cb_method")->isEnabled());
        QVERIFY(*liveCameras == 0);
        const int recorded = window->document()->image().rows;
        QVERIFY(recorded > 0 && recorded <= 20); // the recording is kept
        // So is its recovery log, written out in full; and Connect works again.
        const QString log = window->document()->recoveryPath();
        QVERIFY(QFile::exists(log));
        QVERIFY(waitUntil([&] { return QFileInfo(log).size() >= 3LL * 640 * recorded; }, 15000));
        useCamera(vga);
        connectCamera();
        disconnectCamera();
    }

    void framesOfAnotherSizeJoinTheKeptStrip()
    {
        connectCamera();
        start()->click();
        QVERIFY(waitUntil([&] { return window->document()->image().rows >= 2; }));
        stop()->click();
        disconnectCamera();
        useCamera(small);
        connectButton()->click();
        QVERIFY(waitUntil([&] { return connectButton()->text() == QLatin1String("Disconnect"); }));
        const int before = window->document()->image().rows;
        start()->click();
        QVERIFY(waitUntil([&] { return window->document()->image().rows >= before + 3; }));
        stop()->click();
        QCOMPARE(window->document()->image().cols, 640);
    }

    // The Camera dialog lists the system's cameras; the choice, with its size and rate, is what
    // Connect opens, and later sessions start with it.
    void chosenCameraIsOpenedAsAsked()
    {
        window->choices().setCameraLister([] { return std::vector<CameraDevice>{{"/dev/video7", "Desk camera"}}; });
        QStringList listed;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog && dialog->objectName() == QLatin1String("d_camera"));
            auto* device = dialog->findChild<QComboBox*>("cb_camera_device");
            for (int i = 0; i < device->count(); ++i)
                listed << device->itemText(i);
            device->setCurrentIndex(1);
            dialog->findChild<QSpinBox*>("sb_camera_width")->setValue(320);
            dialog->findChild<QSpinBox*>("sb_camera_height")->setValue(240);
            dialog->findChild<QDoubleSpinBox*>("sb_camera_fps")->setValue(15);
            dialog->accept();
        });
        find<QAction>("a_camera")->trigger();
        QCOMPARE(listed, (QStringList{"Default camera (0)", "Desk camera (/dev/video7)"}));
        const CameraChoice chosen{"/dev/video7", 320, 240, 15};
        QVERIFY(window->choices().camera() == chosen);
        QVERIFY(MainWindow().choices().camera() == chosen);
        QSettings(QStringLiteral("varnel"), QStringLiteral("varnel")).clear();

        // What Connect hands to the camera: a number here, since no /dev/video7 exists.
        auto opened = std::make_shared<CameraChoice>();
        const std::string path = vga.toStdString();
        auto live = liveCameras;
        window->setCameraOpener([=](const CameraChoice& choice) {
            *opened = choice;
            return TestCamera::asCamera(path, 60, -1, live);
        });
        window->choices().setCamera(CameraChoice{"2", 320, 240, 15});
        connectCamera();
        QVERIFY(*opened == (CameraChoice{"2", 320, 240, 15}));
        disconnectCamera();
    }

    // With Rolling Pieces on, a recording is also written as files while it records, one a
    // second here, named with their first band's time; joined in time order they are the strip.
    void rollingPiecesJoinIntoTheStrip()
    {
        QTemporaryDir folder;
        const QString output = folder.filePath("night.png");
        bool refusedRelative = false;
        bool unitsAgreed = true;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog && dialog->objectName() == QLatin1String("d_rolling_pieces"));
            QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            dialog->findChild<QCheckBox*>("cb_rolling_pieces")->setChecked(true);
            auto* name = dialog->findChild<QLineEdit*>("le_rolling_output");
            name->setText("night.png");
            refusedRelative = !ok->isEnabled();
            name->setText(output);
            // The units agree with the number typed: "1 minute", "2 minutes".
            auto* length = dialog->findChild<QSpinBox*>("sb_rolling_length");
            auto* unit = dialog->findChild<QComboBox*>("cb_rolling_unit");
            for (const auto& [typed, said] : {std::pair{"2", "minutes"}, std::pair{"1", "minute"}}) {
                QTest::keyClick(length, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(length, QLatin1String(typed));
                unitsAgreed = unitsAgreed && unit->itemText(1) == QLatin1String(said);
            }
            unit->setCurrentIndex(0); // seconds
            ok->click();
        });
        find<QAction>("a_rolling_pieces")->trigger();
        QVERIFY(refusedRelative);
        QVERIFY(unitsAgreed);
        QVERIFY(window->choices().rollingPieces().enabled);
        QCOMPARE(window->choices().rollingPieces().seconds(), 1.0);
        QCOMPARE(MainWindow().choices().rollingPieces().output, output);
        QSettings(QStringLiteral("varnel"), QStringLiteral("varnel")).clear();

        QSignalSpy written(window->document(), &StripDocument::pieceWritten);
        useCamera(vga, 30);
        connectCamera();
        start()->click();
        QVERIFY(waitUntil([&] { return written.count() >= 2; }, 30000));
        stop()->click();
        const cv::Mat strip = window->document()->image().clone();
        const auto pieceNames = [&] { return QDir(folder.path()).entryList({"night-*.png"}, QDir::Files, QDir::Name); };
        const auto joined = [&] {
            std::vector<cv::Mat> pieces;
            for (const QString& name : pieceNames())
                pieces.push_back(fixtures::readRgb(folder.filePath(name)));
            cv::Mat whole;
            if (!pieces.empty())
                cv::vconcat(pieces, whole);
            return whole;
        };
        QVERIFY(waitUntil([&] { return written.count() == pieceNames().size() && joined().rows == strip.rows; }, 30000));
        for (const QList<QVariant>& piece : written)
            QCOMPARE(piece.at(1).toString(), QString());
        for (const QString& name : pieceNames())
            QVERIFY2(QRegularExpression("^night-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.png$").match(name).hasMatch(),
                     qPrintable(name));
        QCOMPARE(cv::norm(joined(), strip, cv::NORM_INF), 0.0);
        disconnectCamera();
    }

    // Speed Correction for the camera: a texture passing 3 pixels a frame gives bands 3 columns
    // thick whatever Width says, each line with its own time.
    void speedCorrectionAppliesToTheCamera()
    {
        const QString passing = dir.filePath("passing.avi");
        fixtures::writePassingTexture(passing, 80, cv::Size(96, 48), [](int k) { return 3 * k; });
        find<QAction>("a_speed_correction")->trigger();
        useCamera(passing, 25);
        connectCamera();
        find<QComboBox>("cb_slice_direction")->setCurrentIndex(1); // columns
        find<QSpinBox>("sb_slice_start_position")->setValue(40);
        start()->click();
        const BandTimes& times = window->document()->times();
        QVERIFY(waitUntil([&] { return times.count() >= 20; }, 30000));
        stop()->click();
        long long threeThick = 0;
        for (long long band = 0; band < times.count(); ++band)
            threeThick += times.thickness(band) == 3 && times.origin(band).secondsPerLine > 0 ? 1 : 0;
        QVERIFY2(threeThick >= times.count() / 2, qPrintable(QStringLiteral("%1 of %2").arg(threeThick).arg(times.count())));
        disconnectCamera();
    }

    // Snapshots from the Rolling Pieces dialog: while the camera records, one file holds the strip
    // as it stands, replaced every second; after Stop it is the whole strip.
    void snapshotsFollowTheRecording()
    {
        QTemporaryDir folder;
        const QString live = folder.filePath("live.png");
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog && dialog->objectName() == QLatin1String("d_rolling_pieces"));
            dialog->findChild<QCheckBox*>("cb_snapshot")->setChecked(true);
            dialog->findChild<QLineEdit*>("le_snapshot_output")->setText(live);
            dialog->findChild<QSpinBox*>("sb_snapshot_length")->setValue(1);
            dialog->findChild<QComboBox*>("cb_snapshot_unit")->setCurrentIndex(0); // seconds
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        find<QAction>("a_rolling_pieces")->trigger();
        QVERIFY(window->choices().rollingPieces().snapshots);
        QSettings(QStringLiteral("varnel"), QStringLiteral("varnel")).clear();

        useCamera(vga, 30);
        connectCamera();
        start()->click();
        std::vector<int> rowsSeen;
        QVERIFY(waitUntil([&] {
            const cv::Mat picture = fixtures::readRgb(live);
            if (!picture.empty() && (rowsSeen.empty() || picture.rows != rowsSeen.back()))
                rowsSeen.push_back(picture.rows);
            return rowsSeen.size() >= 2;
        }, 30000));
        stop()->click();
        const cv::Mat strip = window->document()->image().clone();
        QVERIFY(waitUntil([&] { return fixtures::readRgb(live).rows == strip.rows; }, 30000));
        QCOMPARE(cv::norm(fixtures::readRgb(live), strip, cv::NORM_INF), 0.0);
        QVERIFY(rowsSeen.front() < rowsSeen.back() && rowsSeen.back() <= strip.rows);
        disconnectCamera();
    }

    // A path that is no capture device is refused at Connect, with the reason; nothing is opened.
    void deviceThatIsNoCameraIsRefused()
    {
        bool opened = false;
        window->setCameraOpener([&](const CameraChoice&) {
            opened = true;
            return std::unique_ptr<LiveCamera>();
        });
        window->choices().setCamera(CameraChoice{vga});
        find<QComboBox>("cb_method")->setCurrentIndex(1);
        connectButton()->click();
        const QList<QMessageBox*> boxes = openMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.front()->text(), QStringLiteral("Cannot open the camera %1: it is not a camera.").arg(vga));
        QCOMPARE(connectButton()->text(), QStringLiteral("Connect"));
        QVERIFY(connectButton()->isEnabled());
        QVERIFY(!opened);
    }

    // The listing keeps capture devices only: files named like devices, and folders, are not.
    // (Where the machine has no camera, the system's answer is an empty list.)
    void listingKeepsCaptureDevicesOnly()
    {
        QTemporaryDir folder;
        QFile file(folder.filePath("video0"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(QDir(folder.path()).mkdir("video1"));
        QVERIFY(listCameraDevices(folder.path()).empty());
        for (const CameraDevice& camera : listCameraDevices())
            QVERIFY2(cameraDeviceProblem(camera.path).isEmpty(), qPrintable(camera.path));
        QCOMPARE(cameraDeviceProblem(folder.filePath("video0")), QStringLiteral("it is not a camera"));
        QCOMPARE(cameraDeviceProblem(folder.filePath("video9")), QStringLiteral("there is no such device"));
        QCOMPARE(cameraDeviceProblem("/dev/null"), QStringLiteral("it is not a camera"));
        QCOMPARE(cameraDeviceProblem("3"), QString());
    }

    // Frames the strip cannot keep up with are counted and shown in the title while recording.
    void droppedFramesAreShown()
    {
        useCamera(vga, 1000);
        connectCamera();
        start()->click();
        QVERIFY(waitUntil([&] { return window->document()->image().rows >= 3; }));
        // The window busy (no events handled) until the queue of 10 is full and a frame is lost.
        QElapsedTimer busy;
        busy.start();
        while (cameraFramesDropped() == 0 && busy.elapsed() < 60000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QVERIFY(cameraFramesDropped() > 0);
        updateTitle();
        QVERIFY2(QRegularExpression(" · [0-9,]+ dropped").match(window->windowTitle()).hasMatch(),
                 qPrintable(window->windowTitle()));
        stop()->click();
        disconnectCamera();
    }

    // While recording, the strip is kept in a recovery log written every 2 s. A crash leaves it
    // (here: the log copied as it stood mid-recording); the next window offers it and restores
    // every band but the last seconds', times included. A running recording is never offered,
    // and a clean end leaves nothing.
    void recordingIsRecoveredAfterACrash_data()
    {
        QTest::addColumn<int>("side");
        QTest::newRow("standard") << 0;
        QTest::newRow("invert") << 1;
    }
    void recordingIsRecoveredAfterACrash()
    {
        QFETCH(int, side);
        connectCamera();
        find<QComboBox>("cb_slice_append_side")->setCurrentIndex(side);
        start()->click();
        QVERIFY(waitUntil([&] { return !window->document()->recoveryPath().isEmpty(); }));
        const QString log = window->document()->recoveryPath();
        QVERIFY(RecoveryLog::findLeftBehind(recoveries->path()).empty()); // still being written
        // Copied just after a write-out, as a crash could find it; the first may hold the header only.
        const auto size = [&] { return QFileInfo(log).size(); };
        QVERIFY(waitUntil([&] { return size() > 0; }, 30000));
        const qint64 firstWrite = size();
        QVERIFY(waitUntil([&] { return size() > firstWrite; }, 30000));
        QTemporaryDir crashed;
        const double copiedAt = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        QVERIFY(QFile::copy(log, crashed.filePath("strip.varnel-recovery")));
        const cv::Mat recorded = window->document()->image().clone();
        const BandTimes times = window->document()->times();
        stop()->click();

        MainWindow later;
        later.setRecoveryFolder(crashed.path());
        later.offerRecovery();
        const QList<QMessageBox*> boxes = openMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(QRegularExpression("^Recover the strip recorded on \\d+ \\w{3} \\d{4} \\d\\d:\\d\\d \\(\\d+ s\\)\\?$")
                     .match(boxes.front()->text()).hasMatch(), qPrintable(boxes.front()->text()));
        for (QAbstractButton* button : boxes.front()->buttons())
            if (button->text() == QLatin1String("Recover"))
                button->click();
        const cv::Mat restored = later.document()->image();
        const BandTimes& restoredTimes = later.document()->times();
        QVERIFY(restored.rows > 0);
        // All but the last seconds: the bands restored are the first ones recorded (invert: the
        // last ones, at the top), pixels and times.
        const int offset = side == 0 ? 0 : recorded.rows - restored.rows;
        QCOMPARE(cv::norm(restored, recorded.rowRange(offset, offset + restored.rows), cv::NORM_INF), 0.0);
        const long long firstBand = side == 0 ? 0 : times.count() - restoredTimes.count();
        for (long long band = 0; band < restoredTimes.count(); ++band)
            QCOMPARE(restoredTimes.origin(band).seconds, times.origin(firstBand + band).seconds);
        double newest = 0;
        for (long long band = 0; band < restoredTimes.count(); ++band)
            newest = std::max(newest, restoredTimes.origin(band).seconds);
        QVERIFY2(copiedAt - newest <= 5, qPrintable(QString::number(copiedAt - newest)));
        // Recovered, the strip is kept in a log of its own until it is saved; the old file is gone.
        QVERIFY(!QFile::exists(crashed.filePath("strip.varnel-recovery")));
        QVERIFY(!later.document()->recoveryPath().isEmpty());
        // Should it need recovering again, it is still the recording of its own day and hour.
        QVERIFY2(QFileInfo(later.document()->recoveryPath()).fileName().startsWith(QFileInfo(log).completeBaseName()),
                 qPrintable(later.document()->recoveryPath()));

        disconnectCamera();
        window.reset();
        QCOMPARE(QDir(recoveries->path()).entryList(QDir::Files), QStringList()); // a clean end
    }

    // A disk that cannot take the log stops autosave with a message; recording and the strip go on.
    void fullDiskStopsAutosaveOnly()
    {
        SmallDisk disk(0);
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.why()));
        window->setRecoveryFolder(disk.filePath("recovery"));
        connectCamera();
        start()->click();
        QVERIFY(waitUntil([&] { return !openMessageBoxes().isEmpty(); }, StripDocument::autosaveIntervalMs * 3));
        QVERIFY2(openMessageBoxes().front()->text().startsWith(QStringLiteral("Cannot keep the recording in %1")
                                                                  .arg(disk.filePath("recovery"))),
                 qPrintable(openMessageBoxes().front()->text()));
        const int rows = window->document()->image().rows;
        QVERIFY(waitUntil([&] { return window->document()->image().rows > rows + 3; }));
        stop()->click();
    }
};

QTEST_MAIN(CameraTest)
#include "test_camera.moc"
