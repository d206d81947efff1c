// What a desktop user does around the strip: progress in the title, dropping files, zooming,
// closing with an unsaved strip, and an idle window that sleeps.
#include "form/mainwindow.h"
#include "view/stripimagewidget.h"
#include "testcamera.h"
#include "testsupport.h"
#include "windowharness.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <cmath>

using fixtures::patternFrame;

// Drives a real MainWindow with Qt events, menu actions and button clicks, then checks what the
// user would see: the title, the strip's scale and scroll position, message boxes and dialogs. The
// two videos are written once into a temporary folder; each test gets a newly built, exposed
// window, so tests share nothing but files. Strips are either put straight into the window's
// document by buildStrip, which waits for the view to lay them out, or made by converting a file
// or a test camera. A modal box or dialog blocks the call that opens it, so its answer is put on a
// timer before that call is made.
class DesktopTest : public QObject, protected WindowHarness {
    Q_OBJECT
    QTemporaryDir dir;
    QString longVideo;  // 3000 frames, 64 x 48
    QString shortVideo; // 20 frames, 40 x 30

    QScrollArea* scroll() { return find<QScrollArea>("scroll_image"); }

    // Drags `paths` over the window and drops them; returns whether the drag was accepted.
    bool drop(const QStringList& paths)
    {
        // Both events keep only a pointer to this object, so it has to live until the drop has
        // been delivered.
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        // As in a real drag, a window that refuses the enter event never receives the drop.
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &dropped);
        return dropped.isAccepted();
    }
    // Needs an action with this object name somewhere under the window.
    void trigger(const char* action) { window->findChild<QAction*>(QLatin1String(action))->trigger(); }
    // Appends to whatever the document already holds, one row per band, so a second call makes the
    // strip longer rather than replacing it.
    void buildStrip(int bands, cv::Size frame = cv::Size(200, 100))
    {
        // The modulo keeps the row inside the frame: with the default height of 100, band 250
        // takes row 50 of pattern 250.
        for (int k = 0; k < bands; ++k)
            window->document()->addImgLine(patternFrame(k, frame), k % frame.height, 1);
        QVERIFY(viewCaughtUp());
    }
    // Waits until the view shows the whole strip as it is now, at its scale.
    bool viewCaughtUp()
    {
        // Strip and scale are read again on every poll, because the view may change its scale
        // while the wait goes on. Sizes round up: 101 rows at 0.8 are 80.8, shown as 81. The
        // widget itself may be larger than the strip, hence >= for its width and height.
        return waitUntil([&] {
            const cv::Mat strip = window->document()->image();
            const double scale = stripView()->scale();
            const QSize shown(static_cast<int>(std::ceil(strip.cols * scale)),
                              static_cast<int>(std::ceil(strip.rows * scale)));
            // ...and the scroll area has laid it out at that size.
            return stripView()->sizeHint() == shown && stripView()->width() >= shown.width() &&
                   stripView()->height() >= shown.height();
        });
    }
    // Answers the next message box with `button` once it shows.
    void answerNextQuestion(QMessageBox::StandardButton button)
    {
        // Has to be called before the action that asks, since the timer then fires inside the
        // box's own event loop. While no box is up it sets itself again, so a slow start does not
        // lose the answer. done() ends the box with the button as its result.
        QTimer::singleShot(20, this, [this, button] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->done(button);
            else
                answerNextQuestion(button);
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestResources();
        longVideo = dir.filePath("long.avi");
        shortVideo = dir.filePath("short.avi");
        fixtures::writeVideo(longVideo, 3000, cv::Size(64, 48));
        fixtures::writeVideo(shortVideo, 20, cv::Size(40, 30));
    }
    void init()
    {
        window = std::make_unique<MainWindow>();
        window->resize(900, 700);
        window->show();
        // Sizes, scroll ranges and grabbed pixels mean something only once the window is really on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup()
    {
        // Boxes go first, while the window they may belong to still exists.
        closeMessageBoxes();
        window.reset();
    }

    void titleShowsProgressThenVarnel()
    {
        QVERIFY(openAndWait(*window, longVideo));
        QCOMPARE(window->windowTitle(), QStringLiteral("Varnel"));
        start()->click();
        // The remaining time is optional, so both "Varnel — 42 %" and "Varnel — 42 % · 1:05 left"
        // match.
        const QRegularExpression progress(QStringLiteral("^Varnel — (\\d+) %( · \\d+:\\d\\d left)?$"));
        QVERIFY(waitUntil([&] { return progress.match(window->windowTitle()).hasMatch(); }));
        QVERIFY(waitUntil([&] { return start()->isEnabled(); }, 60000));
        QCOMPARE(window->windowTitle(), QStringLiteral("Varnel"));
    }

    void stopPutsTheTitleBack()
    {
        QVERIFY(openAndWait(*window, longVideo));
        start()->click();
        QVERIFY(waitUntil([&] { return window->windowTitle() != QLatin1String("Varnel"); }));
        // click() runs the handler before it returns, so the title is compared at once: it must be
        // back without waiting for the worker.
        find<QPushButton>("b_stop")->click();
        QCOMPARE(window->windowTitle(), QStringLiteral("Varnel"));
    }

    void droppingOpensTheFirstVideo()
    {
        QVERIFY(drop({shortVideo, longVideo}));
        // Opening finishes later than the drop, so the chosen file is polled. The size label then
        // tells the two files apart: the second one would give 64 x 48.
        QVERIFY(waitUntil([&] { return chosenFile() == shortVideo; }));
        QCOMPARE(find<QLabel>("l_size_info")->text(), QStringLiteral("Size: 40.0x30.0"));
    }

    void droppingANonVideoChangesNothing()
    {
        QVERIFY(openAndWait(*window, shortVideo));
        // The name ends like a video's, but the contents are plain text.
        QFile text(dir.filePath("notes.mkv"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a video");
        text.close();
        drop({text.fileName()});
        // The box may come after the drop has returned. What counts is that exactly one appears
        // and that the file opened before stays chosen, not whether the drag was accepted.
        QVERIFY(waitUntil([&] { return !openMessageBoxes().isEmpty(); }));
        const QList<QMessageBox*> boxes = openMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes.front()->text().contains("notes.mkv: the file cannot be read as a video"));
        QCOMPARE(chosenFile(), shortVideo);
    }

    void droppingInCameraModeIsRefused()
    {
        find<QComboBox>("cb_method")->setCurrentIndex(1);
        QVERIFY(!drop({shortVideo}));
        QVERIFY(chosenFile().isEmpty());
        QVERIFY(openMessageBoxes().isEmpty());
    }

    void fitShowsTheWholeWidthAndActualSizeComesBack()
    {
        buildStrip(300, cv::Size(2000, 100));
        trigger("a_zoom_fit");
        QVERIFY(stripView()->isFitting());
        // Lets pending layout work settle, because the scale read next is the baseline for the
        // comparison after the resize.
        QTest::qWait(50);
        const double fitted = stripView()->scale();
        // The window is 900 wide and the strip 2000, so even the full window width would give no
        // more than 0.45.
        QVERIFY(fitted < 0.5);
        QVERIFY(stripView()->width() <= scroll()->viewport()->width());
        QCOMPARE(scroll()->horizontalScrollBar()->maximum(), 0);
        QVERIFY(window->windowTitle().startsWith(QStringLiteral("Varnel — fit ")));
        // The fit follows the view's size.
        window->resize(window->width() - 100, window->height());
        // With 100 pixels less in width a fit that is recomputed must come out strictly smaller;
        // one computed only when the action ran would stay equal.
        QVERIFY(waitUntil([&] { return stripView()->scale() < fitted; }));
        QVERIFY(stripView()->width() <= scroll()->viewport()->width());
        trigger("a_zoom_actual");
        QCOMPARE(stripView()->scale(), 1.0);
        QCOMPARE(stripView()->sizeHint(), QSize(2000, 300));
        QCOMPARE(window->windowTitle(), QStringLiteral("Varnel"));
    }

    // Zooming in and back to 100 % paints the strip's own pixels again.
    void paintAtActualSizeIsTheStrip()
    {
        buildStrip(120);
        trigger("a_zoom_in");
        // One step is a factor of 1.25, so in and out again gives 1 * 1.25 / 1.25 = 1. The pixel
        // comparison below relies on no scaling being left over.
        trigger("a_zoom_out");
        QCOMPARE(stripView()->scale(), 1.0);
        QTest::qWait(50);
        const cv::Mat strip = window->document()->image();
        // Painted off screen and brought to three bytes in red, green, blue order, the order in
        // which the strip's pixels are compared.
        const QImage shown = stripView()->grab().toImage().convertToFormat(QImage::Format_RGB888);
        // A view taller than the strip shows it centred vertically: 120 rows in a view 500 high
        // would begin at row 190. Horizontally the strip starts at the left edge, so x needs no
        // offset.
        const int top = std::max(0, (shown.height() - strip.rows) / 2);
        // A sample is enough: 18 of the 120 rows and 40 of the 200 columns.
        for (int y = 0; y < strip.rows; y += 7)
            for (int x = 0; x < strip.cols; x += 5) {
                const QColor pixel = shown.pixelColor(x, y + top);
                QCOMPARE(cv::Vec3b(pixel.red(), pixel.green(), pixel.blue()), strip.at<cv::Vec3b>(y, x));
            }
    }

    void ctrlWheelZoomsAroundTheCursor()
    {
        // Still 1200 x 2400 after zooming out to 80 %, larger than the window both ways, so the
        // scroll bars have room to keep the point under the cursor.
        buildStrip(3000, cv::Size(1500, 100));
        QWidget* viewport = scroll()->viewport();
        scroll()->verticalScrollBar()->setValue(1000);
        scroll()->horizontalScrollBar()->setValue(300);
        const QPoint cursor(200, 150);
        // Cursor plus scroll offsets gives a position in the strip widget, which toStrip turns
        // into strip coordinates: (200, 150) + (300, 1000) is (500, 1150) at scale 1. At 0.8 that
        // point lies at (400, 920), so the bars should move to about 200 and 770.
        const QPointF before = stripView()->toStrip(QPointF(cursor + QPoint(scroll()->horizontalScrollBar()->value(),
                                                                       scroll()->verticalScrollBar()->value())));
        // One wheel notch towards the user with Ctrl held: a single step out. The position is
        // relative to the viewport, which is why the event is sent there.
        QWheelEvent wheel(QPointF(cursor), viewport->mapToGlobal(cursor), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QCOMPARE(stripView()->scale(), 1 / 1.25);
        const QPointF after = stripView()->toStrip(QPointF(cursor + QPoint(scroll()->horizontalScrollBar()->value(),
                                                                      scroll()->verticalScrollBar()->value())));
        // Scroll bars hold whole pixels, and one pixel at 80 % covers 1.25 strip pixels, so an
        // exact match cannot be asked for.
        QVERIFY2(std::abs(after.x() - before.x()) < 2 && std::abs(after.y() - before.y()) < 2,
                 qPrintable(QStringLiteral("%1,%2 -> %3,%4").arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
        QCOMPARE(window->windowTitle(), QStringLiteral("Varnel — zoom 80 %"));
    }

    void autoScrollFollowsAtHalfSize()
    {
        find<QCheckBox>("cb_auto_scroll")->setChecked(true);
        // 3000 rows are 1500 pixels at half size, more than the window's 700, so there is
        // something to scroll from the first round on.
        buildStrip(3000);
        stripView()->setZoom(0.5);
        for (int round = 0; round < 5; ++round) {
            // Each round adds 250 pixels at half size. buildStrip returns after the view has been
            // laid out again, so the bar is compared with the new maximum, not the previous one.
            buildStrip(500);
            QScrollBar* bar = scroll()->verticalScrollBar();
            QVERIFY(bar->maximum() > 0);
            QCOMPARE(bar->value(), bar->maximum());
        }
    }

    // Longer than any widget may be: shown whole, at the scale that fits the widget limit.
    void stripLongerThanAWidgetIsShownWhole()
    {
        // Each call adds all 1000 rows, so 17000 calls make 17,000,000 rows, above Qt's widget
        // limit of 16,777,215. The scale has to drop to about 0.987 or less. A single column keeps
        // the pixels near 51 MB.
        const cv::Mat column(1000, 1, CV_8UC3, cv::Scalar(1, 2, 3));
        for (int i = 0; i < 17000; ++i)
            window->document()->addImgLine(column, 0, 1000, 0, 0);
        QVERIFY(viewCaughtUp());
        QCOMPARE(window->document()->image().rows, 17000000);
        QVERIFY(stripView()->sizeHint().height() <= QWIDGETSIZE_MAX);
        QVERIFY(stripView()->scale() < 1.0);
        QScrollBar* bar = scroll()->verticalScrollBar();
        QVERIFY(waitUntil([&] { return bar->maximum() > 16000000; }));
        bar->setValue(bar->maximum());
        // The view's bottom edge must map back to the strip's last row: a view cut off at the
        // limit would end earlier.
        QCOMPARE(stripView()->toStrip(QPointF(0, stripView()->height())).y(), 17000000.0);
    }

    void closingAsksAboutAnUnsavedStrip()
    {
        // Nothing to lose: no question.
        window->close();
        QVERIFY(!window->isVisible());
        // Closing only hid the window, so the same object can be shown and filled again.
        window->show();
        buildStrip(10);
        answerNextQuestion(QMessageBox::Cancel);
        window->close();
        QVERIFY(window->isVisible());
        // Cancel left the strip unsaved, so the second close has to ask once more.
        answerNextQuestion(QMessageBox::Discard);
        window->close();
        QVERIFY(!window->isVisible());
    }

    void saveFromTheQuestionWritesThenCloses()
    {
        buildStrip(10);
        const QString path = dir.filePath("kept.png");
        // Two answers are prepared before close(): one for the question, one for the file dialog
        // that Save leads to.
        answerNextQuestion(QMessageBox::Save);
        answerNextFileDialog(path, QStringLiteral("PNG (*.png)"));
        // Listens before close(), since the save may finish while that call is still running.
        QSignalSpy saved(window.get(), &MainWindow::saveFinished);
        window->close();
        // wait() sees only signals that arrive after it starts, so the count covers a save that
        // had already finished.
        QVERIFY(saved.wait(10000) || saved.count() == 1);
        QVERIFY(waitUntil([&] { return !window->isVisible(); }));
        QVERIFY(QFile::exists(path));
        // Saved and unchanged: closing again asks nothing.
        window->show();
        window->close();
        QVERIFY(!window->isVisible());
    }

    // A zoom belongs to the strip it was chosen for: emptied, or another file, and it is gone.
    void zoomResetsWithANewStrip()
    {
        buildStrip(100);
        trigger("a_zoom_in");
        QCOMPARE(window->windowTitle(), QStringLiteral("Varnel — zoom 125 %"));
        find<QPushButton>("b_clear")->click();
        QCOMPARE(stripView()->scale(), 1.0);
        QCOMPARE(window->windowTitle(), QStringLiteral("Varnel"));
        buildStrip(100);
        // Leaves the strip at 80 %, so a zoom that outlived the opening of the file would show in
        // both the scale and the title.
        trigger("a_zoom_out");
        QVERIFY(openAndWait(*window, shortVideo));
        QCOMPARE(stripView()->scale(), 1.0);
        QCOMPARE(window->windowTitle(), QStringLiteral("Varnel"));
        // Fitting is a way of seeing any strip: it stays.
        trigger("a_zoom_fit");
        find<QPushButton>("b_clear")->click();
        QVERIFY(stripView()->isFitting());
    }

    // The keys a desktop user tries first do what the buttons do, and nothing when they could not.
    void shortcutsPressTheButtons()
    {
        QCOMPARE(window->findChild<QAction*>("a_open")->shortcut(), QKeySequence(QKeySequence::Open));
        QCOMPARE(window->findChild<QAction*>("a_save")->shortcut(), QKeySequence(QKeySequence::Save));
        QCOMPARE(window->findChild<QAction*>("a_close")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        QCOMPARE(window->findChild<QAction*>("a_start_stop")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
        trigger("a_start_stop"); // no file: Start is disabled, nothing happens
        QVERIFY(!find<QPushButton>("b_stop")->isEnabled());
        answerNextFileDialog(shortVideo);
        trigger("a_open");
        QVERIFY(waitUntil([&] { return find<QGroupBox>("gb_main")->isEnabled(); }));
        // The accessible name carries the whole path, where the visible text may be shortened.
        QCOMPARE(find<QLabel>("l_filename")->accessibleName(), shortVideo);
        QVERIFY(openAndWait(*window, longVideo));
        trigger("a_start_stop");
        QVERIFY(find<QPushButton>("b_stop")->isEnabled());
        QVERIFY(waitUntil([&] { return !window->document()->isEmpty(); }));
        // The same action now stops the run; the strip already has bands, so there is something to
        // save.
        trigger("a_start_stop");
        QVERIFY(start()->isEnabled());
        QVERIFY(!find<QPushButton>("b_stop")->isEnabled());
        const QString path = dir.filePath("by-key.png");
        answerNextFileDialog(path, QStringLiteral("PNG (*.png)"));
        QSignalSpy saved(window.get(), &MainWindow::saveFinished);
        trigger("a_save");
        QVERIFY(saved.wait(10000));
        QVERIFY(QFile::exists(path));
        // The strip has just been saved, so no question gets in the way of closing.
        trigger("a_close");
        QVERIFY(!window->isVisible());
    }

    // The strip's menu opens from the keyboard (Shift+F10, the Menu key) over the strip in view,
    // lists each entry's key, and greys out what does not apply; the entries' keys do what the
    // entries do, and nothing where they do not apply.
    void stripMenuAndItsEntriesAnswerTheKeyboard_data()
    {
        QTest::addColumn<QKeySequence>("menuKey");
        QTest::newRow("Shift+F10") << QKeySequence(Qt::SHIFT | Qt::Key_F10);
        QTest::newRow("Menu") << QKeySequence(Qt::Key_Menu);
    }
    void stripMenuAndItsEntriesAnswerTheKeyboard()
    {
        QFETCH(QKeySequence, menuKey);
        window->show();
        // Keys go to the window the user works in.
        const auto activate = [&] {
            window->activateWindow();
            return QTest::qWaitForWindowActive(window.get());
        };
        QVERIFY(activate());
        // No file: what needs one is grey, and its keys open nothing.
        QStringList shown;
        QStringList grey;
        const auto readMenu = [&] {
            // Set before the key is sent, because it has to run while the menu is open. Escape
            // then closes the menu, and both lists are filled by the time readMenu returns.
            QTimer::singleShot(0, this, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu);
                shown.clear();
                grey.clear();
                for (QAction* entry : menu->actions()) {
                    if (entry->isSeparator())
                        continue;
                    // Written as text, tab, key, for example "Range…", a tab and "Ctrl+G", the
                    // form the expected entries below have. An entry without a key is its text
                    // alone.
                    shown << entry->text() + (entry->shortcut().isEmpty() ? QString() : "\t" + entry->shortcut().toString());
                    if (!entry->isEnabled())
                        grey << entry->objectName();
                }
                QTest::keyClick(menu, Qt::Key_Escape);
            });
            QTest::keySequence(window.get(), menuKey);
        };
        readMenu();
        for (const char* entry : {"Slit\u2026\tCtrl+L", "Range\u2026\tCtrl+G", "Make Video\u2026\tCtrl+M",
                                  "Rolling Pieces\u2026\tCtrl+Shift+P", "Set Time Zero\tCtrl+T", "Save Times\u2026\tCtrl+Shift+T"})
            QVERIFY2(shown.contains(QString::fromUtf8(entry)), qPrintable(shown.join(" | ")));
        for (const char* entry : {"a_make_video", "a_save_times", "a_set_time_zero"})
            QVERIFY2(grey.contains(QLatin1String(entry)), entry);
        // The dialog a key opens, answered with Cancel; empty when none opened.
        const auto dialogOpenedBy = [&](Qt::Key key) {
            QString seen;
            // A menu or dialog closed before may have left the window inactive, and keys would
            // then go astray. The text returned matches no expected name, so the comparison fails
            // with the reason in view.
            if (!activate())
                return QStringLiteral("(the window is not active)");
            QTimer::singleShot(0, this, [&] {
                if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    seen = dialog->objectName();
                    dialog->reject();
                }
            });
            QTest::keyClick(window.get(), key, Qt::ControlModifier);
            return seen;
        };
        QCOMPARE(dialogOpenedBy(Qt::Key_M), QString());
        // A converted file: the same keys open the file's dialogs.
        QVERIFY(openAndWait(*window, shortVideo));
        start()->click();
        // Start being enabled shows only that the run is over; the second condition makes sure it
        // also gave a strip.
        QVERIFY(waitUntil([&] { return start()->isEnabled() && !window->document()->isEmpty(); }));
        QVERIFY(activate());
        readMenu();
        for (const char* entry : {"a_slit", "a_range", "a_make_video", "a_save_times"})
            QVERIFY2(!grey.contains(QLatin1String(entry)), entry);
        QCOMPARE(dialogOpenedBy(Qt::Key_L), QStringLiteral("d_slit"));
        QCOMPARE(dialogOpenedBy(Qt::Key_G), QStringLiteral("d_range"));
        QCOMPARE(dialogOpenedBy(Qt::Key_M), QStringLiteral("d_video"));
    }

    // A long path is cut in its middle to fit, whole in the tooltip; the window cannot be shrunk
    // below what its layout needs.
    void longPathsAreElidedAndTheWindowKeepsItsLayout()
    {
        // One folder name of 120 letters makes the path too long for the label, while staying
        // within the usual 255 for a single name.
        const QString deep = dir.filePath(QString(120, QLatin1Char('d')));
        QVERIFY(QDir().mkpath(deep));
        const QString path = deep + "/the-clip.avi";
        QVERIFY(QFile::copy(shortVideo, path));
        QVERIFY(openAndWait(*window, path));
        auto* label = find<QLabel>("l_filename");
        // The ellipsis appears once the label has been laid out, so it is waited for. A kept
        // beginning and a kept file name then show that the cut is in the middle.
        QVERIFY(waitUntil([&] { return label->text().contains(QChar(0x2026)); }));
        QVERIFY(label->text().startsWith(dir.path().left(4)));
        QVERIFY(label->text().endsWith(QStringLiteral("the-clip.avi")));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
        QVERIFY(label->toolTip().contains(QStringLiteral("the-clip.avi")));
        window->resize(10, 10);
        // The platform applies the smallest size when it gets to it: waited for, on a loaded machine too.
        const QSize smallest = window->centralWidget()->layout()->minimumSize();
        QVERIFY(waitUntil([&] { return window->width() >= smallest.width() && window->height() >= smallest.height(); }));
    }

    // A recording cannot be made again: a direction change asks before it empties an unsaved one.
    void directionChangeAsksBeforeEmptyingACameraStrip_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("emptied");
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
        QTest::newRow("discard") << int(QMessageBox::Discard) << true;
    }
    void directionChangeAsksBeforeEmptyingACameraStrip()
    {
        QFETCH(int, answer);
        QFETCH(bool, emptied);
        const std::string path = shortVideo.toStdString();
        // The window keeps the opener and calls it on Connect, so the path is captured by value.
        window->setCameraOpener([=](const CameraChoice&) { return TestCamera::asCamera(path, 60); });
        find<QComboBox>("cb_method")->setCurrentIndex(1);
        auto* connectButton = find<QPushButton>("b_cam_connect");
        connectButton->click();
        QVERIFY(waitUntil([&] { return connectButton->text() == QLatin1String("Disconnect"); }));
        start()->click();
        QVERIFY(waitUntil([&] { return window->document()->image().rows >= 5; }));
        find<QPushButton>("b_stop")->click();
        // Taken after Stop, as the length a cancelled change must leave untouched.
        const int rows = window->document()->image().rows;
        bool asked = false;
        // Fires once and does not set itself again: if no question is up by then, asked stays
        // false and the test fails. The box is answered even when its text is wrong, so the change
        // below can return.
        QTimer::singleShot(20, this, [&, answer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = box->text() == QLatin1String("The recorded strip has not been saved.");
                box->done(answer);
            }
        });
        find<QComboBox>("cb_slice_direction")->setCurrentIndex(1);
        QVERIFY(asked);
        QCOMPARE(window->document()->isEmpty(), emptied);
        // Cancel has to put the old direction back as well as keep the strip, or the form would
        // disagree with what is shown.
        QCOMPARE(find<QComboBox>("cb_slice_direction")->currentIndex(), emptied ? 1 : 0);
        if (!emptied)
            QCOMPARE(window->document()->image().rows, rows);
        connectButton->click();
    }

    // Nothing ticks in a window that waits: no timer runs before, while or after a camera delivers
    // (its pictures arrive as they are taken), and Disconnect lets go of the camera.
    void anIdleWindowSleeps()
    {
        // Looks through the window's whole object tree, so timers owned by its child widgets and
        // helpers count too.
        const auto ticking = [&] {
            for (const QTimer* timer : window->findChildren<QTimer*>())
                if (timer->isActive())
                    return true;
            return false;
        };
        QVERIFY(!ticking());
        QVERIFY(openAndWait(*window, shortVideo));
        // Opening a file may use a timer for a moment, so stillness is waited for here, while a
        // new window must be still at once.
        QVERIFY(waitUntil([&] { return !ticking(); }));
        // Shared, so the count stays valid for the opener's copies as well as for this test.
        auto live = std::make_shared<std::atomic<int>>(0);
        const std::string path = shortVideo.toStdString();
        window->setCameraOpener([=](const CameraChoice&) { return TestCamera::asCamera(path, 60, -1, live); });
        find<QComboBox>("cb_method")->setCurrentIndex(1);
        auto* connectButton = find<QPushButton>("b_cam_connect");
        connectButton->click();
        QVERIFY(waitUntil([&] { return connectButton->text() == QLatin1String("Disconnect"); }));
        connectButton->click();
        QVERIFY(waitUntil([&] { return live->load() == 0; }));
        QVERIFY(waitUntil([&] { return !ticking(); }));
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(DesktopTest)
#include "test_desktop.moc"
