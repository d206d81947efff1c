// A video file becomes a strip: loading, converting, stopping, switching, and files that are bad.
#include "form/mainwindow.h"
#include "view/previewimagewidget.h"
#include "controllers/stripdocument.h"
#include "view/stripimagewidget.h"
#include "testsupport.h"
#include "windowharness.h"
#include "videofixtures.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

using fixtures::frameOf;

class FileTest : public QObject, protected WindowHarness {
    Q_OBJECT
    QTemporaryDir dir;
    QString shortVideo;   // 100 frames, 64 x 48
    QString longVideo;    // 600 frames, 32 x 24
    QString otherVideo;   // 20 frames, 80 x 60
    QString oddPathVideo; // 30 frames, in a folder with spaces, non-ASCII name


    void load(const QString& path) { QVERIFY(openAndWait(*window, path)); }
    void convertToTheEnd()
    {
        start()->click();
        QVERIFY(waitUntil([&] { return idle(); }, 30000));
    }
    // Frame index of each strip line, along the growth axis.
    QVector<int> framesInStrip(int axis)
    {
        const cv::Mat picture = strip();
        QVector<int> frames;
        const int lines = axis == 0 ? picture.rows : picture.cols;
        for (int i = 0; i < lines; ++i)
            frames << frameOf(axis == 0 ? picture.at<cv::Vec3b>(i, 0) : picture.at<cv::Vec3b>(0, i));
        return frames;
    }
    static QVector<int> range(int from, int count)
    {
        QVector<int> values;
        for (int i = 0; i < count; ++i)
            values << from + i;
        return values;
    }
    // Runs `action` once, right after the strip has received its `band`-th band.
    void atBand(int band, std::function<void()> action)
    {
        auto seen = std::make_shared<int>(0);
        connect(window->document(), &StripDocument::bandsJoined, this, [=] {
            if (++*seen == band)
                action();
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestResources();
        QVERIFY(dir.isValid());
        shortVideo = dir.filePath("short.avi");
        longVideo = dir.filePath("long.avi");
        otherVideo = dir.filePath("other.avi");
        QDir(dir.path()).mkpath("a folder with spaces");
        oddPathVideo = dir.filePath(QStringLiteral("a folder with spaces/vidéo ü 猫.avi"));
        fixtures::writeVideo(shortVideo, 100, cv::Size(64, 48));
        fixtures::writeVideo(longVideo, 600, cv::Size(32, 24));
        fixtures::writeVideo(otherVideo, 20, cv::Size(80, 60));
        fixtures::writeVideo(oddPathVideo, 30, cv::Size(40, 30));
    }
    void init() { window = std::make_unique<MainWindow>(); }
    void cleanup()
    {
        closeMessageBoxes();
        window.reset();
    }

    // Every action of the strip's menu and of the window, and every button of the form, used as a
    // user uses them, before a file is open, with one open, and while it converts: the window
    // survives each, and the dialogs they open are answered with Cancel.
    void everyActionAndButtonCanBeUsed_data()
    {
        QTest::addColumn<int>("stage");
        QTest::newRow("no file") << 0;
        QTest::newRow("a file open") << 1;
        QTest::newRow("converting") << 2;
    }
    void everyActionAndButtonCanBeUsed()
    {
        QFETCH(int, stage);
        window->show();
        if (stage >= 1)
            load(shortVideo);
        if (stage >= 2)
            start()->click();
        QTimer dismisser;
        connect(&dismisser, &QTimer::timeout, this, [] {
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->done(QDialog::Rejected);
        });
        dismisser.start(5);
        // The menu as the user opens it, which also sets what in it can be chosen.
        QWidget* view = stripView();
        QContextMenuEvent menuRequest(QContextMenuEvent::Mouse, view->rect().center(), view->mapToGlobal(view->rect().center()));
        QApplication::sendEvent(view, &menuRequest);
        QStringList used;
        for (QAction* action : window->findChildren<QAction*>()) {
            if (action->objectName().isEmpty() || action->objectName() == QLatin1String("a_close") || action->isSeparator())
                continue;
            action->trigger();
            QApplication::processEvents();
            used << action->objectName();
        }
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (!button->objectName().startsWith(QLatin1String("b_")) || !button->isVisible() || !button->isEnabled())
                continue;
            QTest::mouseClick(button, Qt::LeftButton);
            QApplication::processEvents();
            used << button->objectName();
        }
        for (const char* expected : {"a_speed_correction", "a_slit", "a_range", "a_make_video", "a_save_times", "a_open"})
            QVERIFY2(used.contains(QLatin1String(expected)), expected);
        if (stop()->isEnabled())
            QTest::mouseClick(stop(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !stop()->isEnabled() && !makingVideo(); }, 30000));
        QVERIFY(window->isVisible());
        dismisser.stop();
        // A strip not saved is asked about: Discard.
        QTimer discarder;
        connect(&discarder, &QTimer::timeout, this, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                if (QAbstractButton* discard = box->button(QMessageBox::Discard))
                    discard->click();
        });
        discarder.start(5);
        find<QAction>("a_close")->trigger();
        QVERIFY(waitUntil([&] { return !window->isVisible(); }, 30000));
    }

    void loadingShowsTheFile()
    {
        window->document()->addImgLine(fixtures::patternFrame(9, cv::Size(10, 10)));
        load(shortVideo);
        QCOMPARE(find<QLabel>("l_size_info")->text(), QStringLiteral("Size: 64.0x48.0"));
        QCOMPARE(find<QSpinBox>("sb_slice_start_position")->maximum(), 47);
        QCOMPARE(find<QLabel>("l_filename")->accessibleName(), shortVideo);
        QCOMPARE(chosenFile(), shortVideo);
        QVERIFY(find<QGroupBox>("gb_main")->isEnabled());
        QVERIFY(idle());
        // The first frame, in its true colours.
        const cv::Mat preview = previewWidget()->image();
        QCOMPARE(preview.size(), cv::Size(64, 48));
        QCOMPARE(preview.at<cv::Vec3b>(5, 7), fixtures::expectedRgb(0, 5, 7));
        // Loading leaves the strip and Save alone.
        QVERIFY(!window->document()->isEmpty());
        QVERIFY(find<QPushButton>("b_save")->isEnabled());
    }

    void openDialogTakesPathsWithSpacesAndNonAscii()
    {
        answerNextFileDialog(oddPathVideo);
        find<QPushButton>("b_open")->click();
        QVERIFY(waitUntil([&] { return chosenFile() == oddPathVideo; }));
        QCOMPARE(find<QLabel>("l_size_info")->text(), QStringLiteral("Size: 40.0x30.0"));
        convertToTheEnd();
        QCOMPARE(framesInStrip(0), range(0, 30));
    }

    void cancellingTheOpenDialogKeepsTheFile()
    {
        load(shortVideo);
        answerNextFileDialog(QString());
        find<QPushButton>("b_open")->click();
        QCOMPARE(chosenFile(), shortVideo);
        QCOMPARE(find<QLabel>("l_size_info")->text(), QStringLiteral("Size: 64.0x48.0"));
        QCOMPARE(previewWidget()->image().size(), cv::Size(64, 48));
    }

    // direction, side: every frame from the first gives one line, in file order or reversed.
    void convertsEveryFrame_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("side");
        QTest::newRow("rows, standard") << 0 << 0;
        QTest::newRow("rows, invert") << 0 << 1;
        QTest::newRow("columns, standard") << 1 << 0;
        QTest::newRow("columns, invert") << 1 << 1;
    }
    void convertsEveryFrame()
    {
        QFETCH(int, direction);
        QFETCH(int, side);
        load(shortVideo);
        find<QComboBox>("cb_slice_direction")->setCurrentIndex(direction);
        find<QComboBox>("cb_slice_append_side")->setCurrentIndex(side);
        convertToTheEnd();
        const cv::Mat picture = strip();
        QCOMPARE(picture.size(), direction == 0 ? cv::Size(64, 100) : cv::Size(100, 48));
        QVector<int> expected = range(0, 100);
        if (side == 1)
            std::reverse(expected.begin(), expected.end());
        QCOMPARE(framesInStrip(direction), expected);
        // Position 0: each line is the frame's first row (or column), pixel for pixel.
        const int last = side == 0 ? 99 : 0;
        for (int j = 0; j < 40; ++j) {
            const cv::Vec3b got = direction == 0 ? picture.at<cv::Vec3b>(99, j) : picture.at<cv::Vec3b>(j, 99);
            QCOMPARE(got, direction == 0 ? fixtures::expectedRgb(last, 0, j) : fixtures::expectedRgb(last, j, 0));
        }
        QVERIFY(find<QPushButton>("b_save")->isEnabled());
    }

    void theNaturalEndLeavesIdleControls()
    {
        load(shortVideo);
        start()->click();
        QCOMPARE(start()->text(), QStringLiteral("Started"));
        QVERIFY(!start()->isEnabled());
        QVERIFY(stop()->isEnabled());
        QVERIFY(!find<QComboBox>("cb_method")->isEnabled());
        QVERIFY(waitUntil([&] { return idle(); }));
        QVERIFY(find<QComboBox>("cb_method")->isEnabled());
        QCOMPARE(strip().rows, 100);
        // The preview keeps the file's first frame throughout (away from the band's outline).
        QCOMPARE(previewWidget()->image().at<cv::Vec3b>(10, 5), fixtures::expectedRgb(0, 10, 5));
    }

    // The file's preview outlines the band that Position, Width and Direction choose, as the
    // camera's does, and follows them; the frame elsewhere is untouched.
    void previewOutlinesTheBand()
    {
        load(shortVideo);
        const cv::Vec3b red(255, 0, 0);
        const auto preview = [&] { return previewWidget()->image(); };
        find<QSpinBox>("sb_slice_start_position")->setValue(20);
        find<QSpinBox>("sb_slice_width")->setValue(6);
        QCOMPARE(preview().at<cv::Vec3b>(20, 30), red);
        QCOMPARE(preview().at<cv::Vec3b>(25, 30), red);
        QCOMPARE(preview().at<cv::Vec3b>(23, 0), red);
        QCOMPARE(preview().at<cv::Vec3b>(23, 30), fixtures::expectedRgb(0, 23, 30));
        QCOMPARE(preview().at<cv::Vec3b>(10, 30), fixtures::expectedRgb(0, 10, 30));
        find<QComboBox>("cb_slice_direction")->setCurrentIndex(1);
        find<QSpinBox>("sb_slice_start_position")->setValue(30);
        find<QSpinBox>("sb_slice_width")->setValue(1);
        QCOMPARE(preview().at<cv::Vec3b>(15, 30), red);
        QCOMPARE(preview().at<cv::Vec3b>(20, 10), fixtures::expectedRgb(0, 20, 10));
        QCOMPARE(preview().at<cv::Vec3b>(20, 34), fixtures::expectedRgb(0, 20, 34));
    }

    void stopKeepsTheBandsSoFar()
    {
        load(longVideo);
        atBand(10, [&] { stop()->click(); });
        start()->click();
        QVERIFY(waitUntil([&] { return idle(); }));
        QVERIFY(waitUntil([&] { return workersSettled(); })); // a worker that went on would have appended by now
        QCOMPARE(framesInStrip(0), range(0, 10));
        QVERIFY(find<QPushButton>("b_save")->isEnabled());
    }

    // The new run's first band starts a new strip (the old one stays until the file gives a frame).
    void startEmptiesTheStripFirst()
    {
        load(shortVideo);
        convertToTheEnd();
        QCOMPARE(strip().rows, 100);
        int rowsAtFirstBand = -1;
        atBand(1, [&] { rowsAtFirstBand = strip().rows; });
        start()->click();
        QVERIFY(waitUntil([&] { return idle(); }));
        QCOMPARE(rowsAtFirstBand, 1);
        QCOMPARE(framesInStrip(0), range(0, 100));
    }

    // Stop and Start at once: the first run's worker may still be busy, yet none of its bands
    // reach the second run's strip and its end report does not end the second run.
    void runsAreHeldApart()
    {
        load(longVideo);
        bool secondRunCutShort = false;
        bool lookedAgain = false;
        atBand(10, [&] {
            stop()->click();
            start()->click();
            QTimer::singleShot(100, this, [&] {
                if (strip().rows < 600 && idle())
                    secondRunCutShort = true;
                lookedAgain = true;
            });
        });
        start()->click();
        QVERIFY(waitUntil([&] { return idle() && strip().rows == 600 && lookedAgain; }, 30000));
        QVERIFY(!secondRunCutShort);
        QCOMPARE(framesInStrip(0), range(0, 600));
    }

    void widthChangesMidRunThickenLaterBands()
    {
        load(longVideo);
        atBand(10, [&] { find<QSpinBox>("sb_slice_width")->setValue(3); });
        convertToTheEnd();
        const QVector<int> frames = framesInStrip(0);
        QCOMPARE(frames.size(), 10 + 3 * 590);
        QCOMPARE(frames.mid(0, 10), range(0, 10));
        QCOMPARE(frames.mid(10, 6), (QVector<int>{10, 10, 10, 11, 11, 11}));
        QCOMPARE(strip().cols, 32);
    }

    void clearDuringARunStartsANewStrip()
    {
        load(longVideo);
        atBand(10, [&] { find<QPushButton>("b_clear")->click(); });
        convertToTheEnd();
        QCOMPARE(framesInStrip(0), range(10, 590));
        QVERIFY(find<QPushButton>("b_save")->isEnabled());
    }

    void openingAnotherFileDuringARun()
    {
        load(longVideo);
        atBand(10, [&] { load(otherVideo); });
        // Progress is the running file's: halfway through its 600 frames, not past the 20 of the other.
        QString halfway;
        atBand(300, [&] {
            updateTitle();
            halfway = window->windowTitle();
        });
        convertToTheEnd();
        QVERIFY2(QRegularExpression("^Varnel — (49|50) %").match(halfway).hasMatch(), qPrintable(halfway));
        // The run went on with the file it started on...
        QCOMPARE(framesInStrip(0), range(0, 600));
        QCOMPARE(strip().cols, 32);
        // ...while everything shown is the new file's.
        QCOMPARE(find<QLabel>("l_size_info")->text(), QStringLiteral("Size: 80.0x60.0"));
        QCOMPARE(find<QSpinBox>("sb_slice_start_position")->maximum(), 59);
        QCOMPARE(find<QLabel>("l_filename")->accessibleName(), otherVideo);
        QCOMPARE(previewWidget()->image().size(), cv::Size(80, 60));
        convertToTheEnd();
        QCOMPARE(strip().size(), cv::Size(80, 20));
    }

    void positionBeyondTheRunningFileAddsNothing()
    {
        // A later file allows Position 50, past the 24 rows of the file being converted.
        load(longVideo);
        atBand(10, [&] {
            load(otherVideo);
            find<QSpinBox>("sb_slice_start_position")->setValue(50);
        });
        convertToTheEnd();
        QCOMPARE(framesInStrip(0), range(0, 10));
    }

    void switchingTheMethod()
    {
        auto* method = find<QComboBox>("cb_method");
        auto* mainBox = find<QGroupBox>("gb_main");
        // No file yet.
        method->setCurrentIndex(1);
        QVERIFY(!find<QGroupBox>("gb_webcam")->isHidden());
        QVERIFY(find<QGroupBox>("gb_file")->isHidden());
        QVERIFY(!mainBox->isEnabled());
        QCOMPARE(find<QLabel>("l_size_info")->text(), QStringLiteral("Size: 1x1"));
        method->setCurrentIndex(0);
        QVERIFY(!mainBox->isEnabled());
        QCOMPARE(find<QLabel>("l_size_info")->text(), QStringLiteral("Size: 1x1"));

        // With a file: the strip is cleared both ways, and the file comes back.
        load(shortVideo);
        convertToTheEnd();
        method->setCurrentIndex(1);
        QVERIFY(window->document()->isEmpty());
        QVERIFY(!mainBox->isEnabled());
        QCOMPARE(find<QLabel>("l_size_info")->text(), QStringLiteral("Size: 1x1"));
        QCOMPARE(find<QComboBox>("cb_method")->currentIndex(), 1); // From Camera
        window->document()->addImgLine(fixtures::patternFrame(0, cv::Size(64, 48)));
        method->setCurrentIndex(0);
        QVERIFY(window->document()->isEmpty());
        QVERIFY(waitUntil([&] { return mainBox->isEnabled(); })); // the file is opened again
        QCOMPARE(find<QLabel>("l_size_info")->text(), QStringLiteral("Size: 64.0x48.0"));
        QCOMPARE(find<QLabel>("l_filename")->accessibleName(), shortVideo);
        QVERIFY(idle());
    }

    void framesChangingSizeMidFile()
    {
        // One H.264 stream whose picture grows from 64 x 48 to 80 x 60 after four frames.
        QByteArray joined;
        for (const char* size : {"64x48", "80x60"}) {
            const QString part = dir.filePath(QStringLiteral("part%1.h264").arg(QLatin1String(size)));
            QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=%1:r=25").arg(QLatin1String(size)),
                                           "-frames:v", "4", "-c:v", "libx264", part}));
            QFile file(part);
            QVERIFY(file.open(QIODevice::ReadOnly));
            joined += file.readAll();
        }
        const QString path = dir.filePath("sizes.h264");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(joined);
        out.close();
        load(path);
        convertToTheEnd();
        // Every frame gives its row; the larger frames' rows are fitted to the strip's 64 columns.
        QCOMPARE(strip().rows, 8);
        QCOMPARE(strip().cols, 64);
    }

    // A phone clip stored landscape with a rotation: everything shown is the upright picture.
    // Range: which of the file's frames the window's conversion takes; a bound that is not one
    // is not accepted.
    void rangeDialogChoosesTheFrames()
    {
        load(shortVideo);
        bool refusedBadBound = false;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog && dialog->objectName() == QLatin1String("d_range"));
            QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            auto* from = dialog->findChild<QLineEdit*>("le_range_from");
            auto* to = dialog->findChild<QLineEdit*>("le_range_to");
            auto* why = dialog->findChild<QLabel*>("l_range_problem");
            // OK greys out with the reason beside it.
            from->setText("1:75");
            refusedBadBound = !ok->isEnabled() && why->text() == QStringLiteral("From takes a frame number with f (300f), "
                                                                               "seconds (12.5 or 12.5s) or [hh:]mm:ss[.fff], not '1:75'.");
            from->setText("40f");
            to->setText("10f");
            refusedBadBound = refusedBadBound && !ok->isEnabled() &&
                              why->text() == QStringLiteral("From 40f comes after To 10f: no frame lies between them.");
            from->setText("10f");
            to->setText("40f");
            refusedBadBound = refusedBadBound && ok->isEnabled() && why->text().isEmpty();
            dialog->findChild<QSpinBox*>("sb_range_step")->setValue(10);
            ok->click();
        });
        find<QAction>("a_range")->trigger();
        QVERIFY(refusedBadBound);
        convertToTheEnd();
        QCOMPARE(framesInStrip(0), (QVector<int>{10, 20, 30, 40}));
        // Another file starts with all of its frames.
        load(otherVideo);
        convertToTheEnd();
        QCOMPARE(strip().rows, 20);
    }

    // Speed Correction in the strip's menu: the window's strip of a passing subject is the one the
    // command line's --speed auto makes.
    void speedCorrectionGivesTheCommandLinesStrip()
    {
        const QString passing = dir.filePath("passing.avi");
        // 3 pixels a frame, then still for the last 20 frames.
        fixtures::writePassingTexture(passing, 60, cv::Size(96, 48), [](int k) { return 3 * std::min(k, 40); });
        load(passing);
        find<QComboBox>("cb_slice_direction")->setCurrentIndex(1); // columns
        find<QSpinBox>("sb_slice_start_position")->setValue(40);
        find<QAction>("a_speed_correction")->trigger();
        convertToTheEnd();
        const ProgramRun cli = runCli({passing, "--direction", "columns", "--position", "40", "--speed", "auto", "-o",
                                       "passing.png", "--overwrite", "-q"},
                                      dir.path());
        QVERIFY2(cli.exitCode == 0, qPrintable(cli.err));
        const cv::Mat fromCli = fixtures::readRgb(dir.filePath("passing.png"));
        QVERIFY2(std::abs(fromCli.cols - 40 * 3) <= 3, qPrintable(QString::number(fromCli.cols)));
        QVERIFY(fixtures::samePixels(strip(), fromCli));
    }

    // Race time in the window: Time Zero at Start Signal finds the beep in the sound where it is
    // asked to look, past a shout before it; Set Time Zero moves the zero to a marker. The readout
    // and markers then tell race times.
    void timeZeroFromTheStartSignalAndFromAMarker()
    {
        const QString clip = dir.filePath("race.mov");
        QVERIFY(videofixtures::ffmpeg(
            {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25", "-f", "lavfi", "-i",
             "aevalsrc=exprs='if(gte(t,2),0.5*sin(2*PI*1000*t),if(between(t,0.5,0.6),0.4*sin(2*PI*300*t),"
             "0.002*sin(2*PI*50*t)))':s=48000:d=4",
             "-t", "4", "-c:v", "libx264", "-c:a", "pcm_s16le", clip}));
        load(clip);
        convertToTheEnd();
        QVERIFY(!window->document()->times().zero());
        QStringList problems;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog && dialog->objectName() == QLatin1String("d_start_signal"));
            auto* from = dialog->findChild<QLineEdit*>("le_signal_from");
            auto* why = dialog->findChild<QLabel*>("l_signal_problem");
            QPushButton* find = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            QTest::keyClicks(from, "soon");
            problems << why->text() + (find->isEnabled() ? " (Find enabled)" : "");
            from->clear();
            QTest::keyClicks(dialog->findChild<QLineEdit*>("le_signal_to"), "1");
            QTest::keyClicks(from, "1.5");
            problems << why->text() + (find->isEnabled() ? " (Find enabled)" : "");
            dialog->findChild<QLineEdit*>("le_signal_to")->clear();
            problems << why->text() + (find->isEnabled() ? " (Find enabled)" : "");
            find->click();
        });
        find<QAction>("a_time_zero_at_start_signal")->trigger();
        QCOMPARE(problems, (QStringList{"From takes a time of the file: seconds (12.5) or [hh:]mm:ss[.fff], not 'soon'.",
                                        "To comes before From: nothing lies between them.", " (Find enabled)"}));
        QVERIFY(waitUntil([&] { return window->document()->times().zero().has_value(); }, 30000));
        QVERIFY2(std::fabs(*window->document()->times().zero() - 2.0) <= 0.0005,
                 qPrintable(QString::number(*window->document()->times().zero())));
        QCOMPARE(window->document()->times().shownTime(window->document()->times().origin(0)), QStringLiteral("-0:02.000"));
        QCOMPARE(window->document()->times().shownTime(window->document()->times().origin(75)), QStringLiteral("0:01.000"));
        closeMessageBoxes();

        const QPoint onStrip = stripView()->rect().center();
        stripView()->addMarkerAt(onStrip);
        const std::optional<BandOrigin> marker = stripView()->markerNear(onStrip);
        QVERIFY(marker && marker->seconds > 0);
        find<QAction>("a_set_time_zero")->trigger();
        QCOMPARE(*window->document()->times().zero(), marker->seconds);
        QVERIFY(stripView()->markerLabels().constFirst().startsWith(QStringLiteral("0:00.000")));
        QVERIFY(stripView()->readoutAt(QPointF(onStrip)).contains(QStringLiteral("0:00.000")));
    }

    // Make Video: the dialog's choices, with the form's band, make in the background the video the
    // command line makes.
    void makeVideoWritesTheCommandLinesVideo_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("cliArguments");
        QTest::newRow("scan at the form's position") << 0 << QStringList{"--position", "20"};
        QTest::newRow("rows displaced by 0.5") << 1 << QStringList{"--video-mode", "displace", "--delay", "rows:0.5"};
    }
    void makeVideoWritesTheCommandLinesVideo()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, cliArguments);
        load(shortVideo);
        find<QSpinBox>("sb_slice_start_position")->setValue(20);
        const QString out = dir.filePath(QStringLiteral("window-%1.mkv").arg(mode));
        QFile::remove(out);
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog && dialog->objectName() == QLatin1String("d_video"));
            dialog->findChild<QComboBox*>("cb_video_mode")->setCurrentIndex(mode);
            dialog->findChild<QLineEdit*>("le_delay")->setText("0.5");
            dialog->findChild<QLineEdit*>("le_video_output")->setText(out);
            dialog->findChild<QComboBox*>("cb_codec")->setCurrentIndex(1); // FFV1
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        find<QAction>("a_make_video")->trigger();
        QVERIFY(waitUntil([&] { return !makingVideo(); }, 60000));
        QVERIFY(QFile::exists(out));
        const QString fromCli = dir.filePath(QStringLiteral("cli-%1.mkv").arg(mode));
        const ProgramRun cli = runCli(QStringList{shortVideo, "--video", fromCli, "--codec", "ffv1", "--overwrite", "-q"} +
                                          cliArguments,
                                      dir.path());
        QVERIFY2(cli.exitCode == 0, qPrintable(cli.err));
        const QByteArray frames = videofixtures::ffmpegRgbFrames(out);
        QCOMPARE(frames.size(), 64 * 48 * 3 * (mode == 0 ? 100 : 123));
        QVERIFY(frames == videofixtures::ffmpegRgbFrames(fromCli));
    }

    // Make Video offers a name beside the file that follows the mode and the codec until the user
    // names the file, and opens again with the choices it was last accepted with.
    void makeVideoNameFollowsTheModeAndTheChoicesAreKept()
    {
        load(shortVideo);
        const auto fieldsOf = [](QDialog* dialog) {
            return std::tuple{dialog->findChild<QComboBox*>("cb_video_mode"), dialog->findChild<QComboBox*>("cb_codec"),
                              dialog->findChild<QLineEdit*>("le_video_output")};
        };
        QStringList offered;
        const QString named = dir.filePath(QStringLiteral("named.mkv"));
        QFile::remove(named);
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog && dialog->objectName() == QLatin1String("d_video"));
            const auto [mode, codec, output] = fieldsOf(dialog);
            offered << output->text();
            QTest::keyClick(mode, Qt::Key_Down); // time displacement
            offered << output->text();
            QTest::keyClick(codec, Qt::Key_Down); // FFV1
            offered << output->text();
            output->selectAll();
            QTest::keyClicks(output, named);
            QTest::keyClick(mode, Qt::Key_Up); // back to the scan: the name given stays
            QTest::keyClick(mode, Qt::Key_Down);
            offered << output->text();
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        find<QAction>("a_make_video")->trigger();
        QVERIFY(waitUntil([&] { return !makingVideo(); }, 60000));
        QVERIFY(QFile::exists(named));
        const QString stem = dir.filePath(QStringLiteral("short"));
        QCOMPARE(offered, (QStringList{stem + "-scan.mp4", stem + "-displace.mp4", stem + "-displace.mkv", named}));
        QStringList reopened;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            const auto [mode, codec, output] = fieldsOf(dialog);
            reopened << mode->currentText() << codec->currentText() << output->text();
            dialog->reject();
        });
        find<QAction>("a_make_video")->trigger();
        QCOMPARE(reopened, (QStringList{"Time displacement: each line later than the one before", "FFV1, lossless (.mkv)",
                                        stem + "-displace.mkv"}));
    }

    // Stop Making Video: the title follows the video until it is stopped; nothing is written, and
    // the window says so.
    void stoppingTheVideoLeavesNoFile()
    {
        load(longVideo);
        const QString out = dir.filePath(QStringLiteral("stopped.mkv"));
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->findChild<QLineEdit*>("le_video_output")->setText(out);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        find<QAction>("a_make_video")->trigger();
        QVERIFY(makingVideo());
        updateTitle();
        QVERIFY2(window->windowTitle().contains(QStringLiteral("video")), qPrintable(window->windowTitle()));
        find<QAction>("a_stop_video")->trigger();
        QVERIFY(waitUntil([&] { return !makingVideo(); }, 60000));
        QVERIFY(!QFile::exists(out));
        QVERIFY(waitUntil([&] {
            for (QMessageBox* box : window->findChildren<QMessageBox*>())
                if (box->text().contains(QStringLiteral("nothing was written")))
                    return true;
            return false;
        }));
    }

    // Slit: a tilted slit turns about where the form's band crosses the centre line; a moving one
    // goes from one position to the other over the run, and the preview outlines both ends.
    void slitDialogTiltsAndMovesTheBand_data()
    {
        QTest::addColumn<double>("angle"); // NaN: not tilted
        QTest::addColumn<bool>("moves");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        const double straight = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("tilted to 0 degrees") << 0.0 << false << 0 << 0;
        QTest::newRow("moving down") << straight << true << 0 << 47;
        QTest::newRow("moving up, tilted to 0 degrees") << 0.0 << true << 40 << 5;
    }
    void slitDialogTiltsAndMovesTheBand()
    {
        QFETCH(double, angle);
        QFETCH(bool, moves);
        QFETCH(int, from);
        QFETCH(int, to);
        load(shortVideo);
        find<QSpinBox>("sb_slice_start_position")->setValue(20);
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog && dialog->objectName() == QLatin1String("d_slit"));
            dialog->findChild<QCheckBox*>("cb_slit_angled")->setChecked(angle == angle);
            dialog->findChild<QDoubleSpinBox*>("sb_slit_angle")->setValue(angle == angle ? angle : 0);
            dialog->findChild<QCheckBox*>("cb_slit_moves")->setChecked(moves);
            dialog->findChild<QSpinBox*>("sb_slit_from")->setValue(from);
            dialog->findChild<QSpinBox*>("sb_slit_to")->setValue(to);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        find<QAction>("a_slit")->trigger();
        const cv::Vec3b red(255, 0, 0);
        const cv::Mat preview = previewWidget()->image();
        for (const int row : moves ? QVector<int>{from, to} : QVector<int>{20})
            QCOMPARE(preview.at<cv::Vec3b>(row, 30), red);
        if (moves)
            QCOMPARE(preview.at<cv::Vec3b>(22, 30), fixtures::expectedRgb(0, 22, 30));
        convertToTheEnd();
        const cv::Mat picture = strip();
        QCOMPARE(picture.size(), cv::Size(64, 100));
        for (const int k : {0, 33, 99}) {
            const int row = moves ? static_cast<int>(std::lround(from + (to - from) * k / 99.0)) : 20;
            for (const int column : {0, 31, 63})
                QCOMPARE(picture.at<cv::Vec3b>(k, column), fixtures::expectedRgb(k, row, column));
        }
    }

    void rotatedClipStandsUpright()
    {
        const QString stored = dir.filePath("landscape.mp4");
        const QString portrait = dir.filePath("portrait.mp4");
        QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25", "-frames:v", "12", "-c:v", "libx264",
                                       stored}));
        QVERIFY(videofixtures::remuxWithDisplayMatrix(stored, portrait, 90));
        load(portrait);
        QCOMPARE(find<QLabel>("l_size_info")->text(), QStringLiteral("Size: 48.0x64.0"));
        QCOMPARE(find<QSpinBox>("sb_slice_start_position")->maximum(), 63);
        QCOMPARE(previewWidget()->image().size(), cv::Size(48, 64));
        find<QSpinBox>("sb_slice_start_position")->setValue(60);
        convertToTheEnd();
        QCOMPARE(strip().size(), cv::Size(48, 12));
    }

};

QTEST_MAIN(FileTest)
#include "test_file.moc"
