// The main window: its form, its initial state, the slice limits, Clear Image and auto-scroll.
#include "controllers/settings.h"
#include "form/mainwindow.h"
#include "view/previewimagewidget.h"
#include "controllers/stripdocument.h"
#include "view/stripimagewidget.h"
#include "testsupport.h"
#include "windowharness.h"

#include <QAction>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <memory>
#include <new>
#include <stdexcept>

// Qt Test calls init() and cleanup() around every test and every row of its table, so each starts
// with a new MainWindow. The _data slots run before init() and cannot use the window. What a
// window keeps in the settings does outlive it, so the tests that change settings clear them at
// their end; otherwise the windows after them would start with those values. WindowHarness
// supplies the access to controls and state.
class WindowTest : public QObject, protected WindowHarness {
    Q_OBJECT


private Q_SLOTS:
    // Runs once before init() builds the first window, so the test folder is already chosen when a
    // window first looks for its settings.
    void initTestCase()
    {
        // Settings go to a test folder, never the user's.
        QStandardPaths::setTestModeEnabled(true);
        initTestResources();
    }
    void init() { window = std::make_unique<MainWindow>(); }
    // Destroys the window here, while the application object still exists, and before init()
    // builds the next one.
    void cleanup() { window.reset(); }

    // What the user reads on the form, and which part of it each method shows: the file's box for
    // From File, the camera's for From Camera, the rest for both.
    void everyControlShowsItsLabelForItsMethod_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("forFile");
        QTest::addColumn<bool>("forCamera");
        // The two flags tell whether the control is visible with the first and with the second
        // entry of cb_method. The names are object names from the form, by which the test finds
        // each control.
        const struct {
            const char* name;
            const char* label;
            bool forFile;
            bool forCamera;
        } controls[] = {
            {"gb_preview", "Preview", true, true},  {"gb_main", "Main", true, true},
            {"b_start", "Start", true, true},       {"b_stop", "Stop", true, true},
            {"gb_file", "File", true, false},       {"b_open", "Open File", true, false},
            {"gb_webcam", "WebCam", false, true},   {"b_cam_connect", "Connect", false, true},
            {"gb_slice", "Slice", true, true},      {"cb_auto_scroll", "Image Auto Scroll", true, true},
            {"b_clear", "Clear Image", true, true}, {"b_save", "Save", true, true},
        };
        for (const auto& control : controls)
            QTest::newRow(control.name) << QString::fromLatin1(control.name) << QString::fromLatin1(control.label)
                                        << control.forFile << control.forCamera;
    }
    void everyControlShowsItsLabelForItsMethod()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(bool, forFile);
        QFETCH(bool, forCamera);
        // isVisible() is true only if the widget and all its parents are shown. Without this call
        // every control would count as hidden; with it, a button inside a hidden box counts as
        // hidden too.
        window->show();
        QWidget* control = window->findChild<QWidget*>(name);
        QVERIFY2(control, qPrintable(name));
        // A group box has a title and is not a button, so it is asked first. Any other control in
        // the table must be a push button or check box, as the second cast is used without a
        // check.
        const auto shownText = [&] {
            if (const auto* box = qobject_cast<QGroupBox*>(control))
                return box->title();
            return qobject_cast<QAbstractButton*>(control)->text();
        };
        QCOMPARE(shownText(), label);
        QCOMPARE(control->isVisible(), forFile);
        // Index 1 is From Camera. The change must show or hide the control at once, as no events
        // are processed before the next check.
        find<QComboBox>("cb_method")->setCurrentIndex(1);
        QCOMPARE(control->isVisible(), forCamera);
    }

    // Checks the state behind the form first and then the controls themselves, since the two are
    // set separately and must agree from the start.
    void startsInItsInitialState()
    {
        window->show();
        QCOMPARE(window->windowTitle(), QStringLiteral("Varnel"));
        QVERIFY(!window->windowIcon().isNull());
        QCOMPARE(find<QComboBox>("cb_method")->currentIndex(), 0); // From File
        QCOMPARE(find<QPushButton>("b_cam_connect")->text(), QStringLiteral("Connect"));
        QVERIFY(!isRecording());
        QVERIFY(chosenFile().isEmpty());
        QVERIFY(lastCameraPicture().empty());
        QVERIFY(band().direction == Direction::Rows);
        QCOMPARE(band().position, 0);
        QCOMPARE(band().width, 1);
        QVERIFY(band().side == AppendSide::Standard);
        // The sizes start at 1, not 0, although the label checked below starts at 0x0. A size of 1
        // leaves 0 as the only position.
        QCOMPARE(frameSize(SourceMode::File).width, 1);
        QCOMPARE(frameSize(SourceMode::Camera).height, 1);
        // An active timer would wake the event loop again and again even when nothing is recorded.
        for (const QTimer* timer : window->findChildren<QTimer*>()) // an idle window sleeps
            QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));

        QCOMPARE(find<QComboBox>("cb_method")->currentText(), QStringLiteral("From File"));
        QVERIFY(find<QGroupBox>("gb_file")->isVisible());
        QVERIFY(!find<QGroupBox>("gb_webcam")->isVisible());
        QVERIFY(!find<QGroupBox>("gb_main")->isEnabled());
        QVERIFY(!find<QPushButton>("b_stop")->isEnabled());
        QVERIFY(!find<QPushButton>("b_save")->isEnabled());
        QCOMPARE(find<QLabel>("l_size_info")->text(), QStringLiteral("Size: 0x0"));
        QVERIFY(find<QLabel>("l_filename")->text().isEmpty());
        QCOMPARE(find<QSpinBox>("sb_slice_start_position")->maximum(), 0);
        QCOMPARE(find<QSpinBox>("sb_slice_width")->minimum(), 1);
        QCOMPARE(find<QSpinBox>("sb_slice_width")->maximum(), 1);
        // The entry named Vertical belongs to Direction::Rows, the value checked above: rows are
        // added, so the strip grows downwards.
        QCOMPARE(find<QComboBox>("cb_slice_direction")->currentText(), QStringLiteral("Vertical"));
        QCOMPARE(find<QComboBox>("cb_slice_append_side")->currentText(), QStringLiteral("Standard"));
        QVERIFY(!find<QCheckBox>("cb_auto_scroll")->isChecked());
        QVERIFY(window->document()->isEmpty());
        QCOMPARE(find<QScrollArea>("scroll_image")->widget(), stripView());
        QCOMPARE(previewWidget()->parentWidget(), find<QGroupBox>("gb_preview"));
    }

    void onlyTheStripColumnWidens()
    {
        window->show();
        // The layout gives the widgets their real sizes when the window is shown, so measuring
        // waits until it is on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The form's size, unless this system's fonts make its layout need more.
        QCOMPARE(window->size(), QSize(1087, 873).expandedTo(window->minimumSize()));
        auto* preview = find<QGroupBox>("gb_preview");
        auto* scroll = find<QScrollArea>("scroll_image");
        QCOMPARE(preview->size(), QSize(240, 150));
        // The two widgets may have different parents, so both positions are mapped to the window
        // before they are compared: the preview begins to the right of the scroll area's right
        // edge.
        QVERIFY(preview->mapTo(window.get(), QPoint()).x() > scroll->mapTo(window.get(), QPoint()).x() + scroll->width());
        const int scrollWidth = scroll->width();
        window->resize(window->width() + 200, window->height());
        // The layout may follow the resize only when events run, hence the wait. All 200 added
        // pixels must go to the scroll area.
        QVERIFY(waitUntil([&] { return scroll->width() == scrollWidth + 200; }));
        QCOMPARE(preview->size(), QSize(240, 150));
    }

    // Each row: a source size, then the direction, position and width set in that order, then the
    // limits and values that must follow.
    void limitsFollowTheSource_data()
    {
        // The expected limits follow from the extent across the band, which is the height for
        // direction 0 and the width for direction 1. The largest position is the extent minus 1,
        // but not below 0; the largest width is the extent minus the position plus 1. For 1080p
        // with direction 1 and position 100 that gives 1919 and 1920 - 100 + 1 = 1821. With
        // nothing reported the extent is 0, giving 0 and 1.
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<bool>("real");
        QTest::addColumn<int>("startDirection");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("positionMax");
        QTest::addColumn<int>("widthMax");
        QTest::addColumn<int>("positionAfter");
        QTest::addColumn<int>("widthAfter");
        QTest::newRow("640x480 at 0") << 640.0 << 480.0 << true << 0 << 0 << 1 << 0 << "Size: 640.0x480.0" << 479 << 481 << 0 << 1;
        QTest::newRow("640x480 at 479") << 640.0 << 480.0 << true << 0 << 479 << 1 << 0 << "Size: 640.0x480.0" << 479 << 2 << 479 << 1;
        // Position 1500 is allowed along 1920 columns but not along 1080 rows. Changing the
        // direction pulls it to 1079, which leaves a largest width of 1080 - 1079 + 1 = 2 and so
        // pulls the width from 300 to 2.
        QTest::newRow("1080p, 1 to 0 pulls position and width") << 1920.0 << 1080.0 << true << 1 << 1500 << 300 << 0 << "Size: 1920.0x1080.0" << 1079 << 2 << 1079 << 2;
        QTest::newRow("1080p, 0 to 1") << 1920.0 << 1080.0 << true << 0 << 100 << 5 << 1 << "Size: 1920.0x1080.0" << 1919 << 1821 << 100 << 5;
        QTest::newRow("reset size") << 1.0 << 1.0 << false << 0 << 0 << 1 << 0 << "Size: 1x1" << 0 << 2 << 0 << 1;
        QTest::newRow("nothing reported") << 0.0 << 0.0 << true << 0 << 0 << 1 << 0 << "Size: 0.0x0.0" << 0 << 1 << 0 << 1;
        QTest::newRow("nothing reported, across") << 0.0 << 0.0 << true << 0 << 0 << 1 << 1 << "Size: 0.0x0.0" << 0 << 1 << 0 << 1;
    }
    void limitsFollowTheSource()
    {
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(bool, real);
        QFETCH(int, startDirection);
        QFETCH(int, position);
        QFETCH(int, width);
        QFETCH(int, direction);
        auto* directionBox = find<QComboBox>("cb_slice_direction");
        auto* positionBox = find<QSpinBox>("sb_slice_start_position");
        auto* widthBox = find<QSpinBox>("sb_slice_width");

        // The order matters because a spin box cuts any value to its present limits: direction and
        // size decide the largest position, and the position decides the largest width. Set
        // earlier, a position of 1500 would be cut by the limits of a new window.
        directionBox->setCurrentIndex(startDirection);
        // Chooses between the overloads for double and int, which write the label differently:
        // 640.0x480.0 for a reported size, 1x1 for a reset one.
        if (real)
            showFrameSize(w, h, SourceMode::File);
        else
            showFrameSize(static_cast<int>(w), static_cast<int>(h), SourceMode::File);
        positionBox->setValue(position);
        widthBox->setValue(width);
        // Puts something into the strip, so that the check at the end can see a change of
        // direction empty it.
        window->document()->addImgLine(fixtures::patternFrame(0, cv::Size(8, 8)));

        int positionMaxWhenDirectionChanged = -1;
        // Qt calls slots in the order they were connected. This one comes after those the window
        // connected while it was built, so it sees the limits they have just set.
        connect(directionBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
                [&] { positionMaxWhenDirectionChanged = positionBox->maximum(); });
        directionBox->setCurrentIndex(direction);

        // QTEST compares with the value in the current row's column of that name.
        QTEST(find<QLabel>("l_size_info")->text(), "label");
        QCOMPARE(positionBox->minimum(), 0);
        QCOMPARE(widthBox->minimum(), 1);
        QTEST(positionBox->maximum(), "positionMax");
        QTEST(widthBox->maximum(), "widthMax");
        QTEST(positionBox->value(), "positionAfter");
        QTEST(widthBox->value(), "widthAfter");
        // The fields always equal what the controls show.
        QCOMPARE(band().position, positionBox->value());
        QCOMPARE(band().width, widthBox->value());
        QCOMPARE(static_cast<int>(band().direction), direction);
        // Choosing the entry that is already selected emits no signal. In those rows the recorded
        // maximum stays at -1 and the strip is kept, so neither is checked.
        if (direction != startDirection) {
            QTEST(positionMaxWhenDirectionChanged, "positionMax"); // at once, before Position moves
            QVERIFY(window->document()->isEmpty());             // a new direction starts a new strip
        }
    }

    void cameraSizesKeepTheirOwnPair()
    {
        showFrameSize(640.0, 480.0, SourceMode::File);
        showFrameSize(320.0, 240.0, SourceMode::Camera);
        QCOMPARE(frameSize(SourceMode::File).width, 640);
        QCOMPARE(frameSize(SourceMode::File).height, 480);
        QCOMPARE(frameSize(SourceMode::Camera).width, 320);
        QCOMPARE(frameSize(SourceMode::Camera).height, 240);
        // The limits follow the size shown last, here the camera's 240 rows, giving 240 - 1 = 239.
        // The file's size stays stored unchanged beside it.
        QCOMPARE(find<QSpinBox>("sb_slice_start_position")->maximum(), 239);
    }

    void clearImageEmptiesTheStripAndDisablesSave()
    {
        auto* clear = find<QPushButton>("b_clear");
        auto* save = find<QPushButton>("b_save");
        // Clearing an empty strip must be harmless and leave Save disabled.
        clear->click();
        QVERIFY(window->document()->isEmpty());
        QVERIFY(!save->isEnabled());

        window->document()->addImgLine(fixtures::patternFrame(0, cv::Size(16, 8)), 0, 2);
        QVERIFY(save->isEnabled());
        clear->click();
        QVERIFY(window->document()->isEmpty());
        QVERIFY(!save->isEnabled());
        QCOMPARE(stripView()->sizeHint(), QSize(0, 0));

        // The next band starts a new strip and offers Save again.
        window->document()->addImgLine(fixtures::patternFrame(1, cv::Size(16, 8)), 0, 3);
        // Three rows, not five: the two added before the clearing are gone.
        QCOMPARE(window->document()->image().rows, 3);
        QVERIFY(save->isEnabled());
    }

    // The strip menu's Memory Limit: the dialog shows the limit, the answer applies to the strip at
    // once and to the windows of later sessions.
    void memoryLimitIsAskedAndKept()
    {
        const long long before = window->document()->strip().memoryBudget();
        QCOMPARE(before, StripBuffer::defaultMemoryBudget());
        // Stays at -1 if the dialog never appears, which the comparison below then shows.
        int shown = -1;
        // The dialog runs an event loop of its own, and trigger() returns only when it is closed.
        // The answer must be queued beforehand: the timer fires inside that loop and fills in the
        // dialog. Set after trigger(), it would never be reached. The tests of the Open dialog
        // work the same way.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog && dialog->objectName() == QLatin1String("d_memory_limit"));
            shown = dialog->intValue();
            dialog->setIntValue(64);
            dialog->accept();
        });
        find<QAction>("a_memory_limit")->trigger();
        // The budget is counted in bytes and the dialog in MiB, so the shift by 20 bits converts
        // one to the other; 64 MiB are 67108864 bytes.
        QCOMPARE(shown, static_cast<int>(before >> 20));
        QCOMPARE(window->document()->strip().memoryBudget(), 64LL << 20);
        // A second window stands for a later session: it knows the limit only from the settings.
        MainWindow later;
        QCOMPARE(later.document()->strip().memoryBudget(), 64LL << 20);
        QSettings(QStringLiteral("varnel"), QStringLiteral("varnel")).clear();
    }

    // A limit kept in the settings is used as the dialog would allow it, however it got there.
    void storedMemoryLimitIsClamped()
    {
        // Written before the window below is built, because that window takes its limit from the
        // settings. The one made by init() existed before and is not asked. The kept 1 MiB must be
        // raised to 16.
        QSettings(QStringLiteral("varnel"), QStringLiteral("varnel")).setValue("strip/memoryLimitMiB", 1);
        QCOMPARE(MainWindow().document()->strip().memoryBudget(), 16LL << 20);
        QSettings(QStringLiteral("varnel"), QStringLiteral("varnel")).clear();
    }

    // Every kept choice is read back within its range, whatever a hand-edited file or an older
    // version left there: too small, too large, or not a number at all.
    void keptSettingsStayInRange_data()
    {
        // The setting is carried as an int and cast back in the test, so the enum needs no
        // registration as a metatype for the table.
        QTest::addColumn<int>("kept");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("read");
        QTest::newRow("a piece of no length") << int(Settings::Kept::RollingLength) << QVariant(0) << QVariant(1);
        QTest::newRow("a unit past days") << int(Settings::Kept::RollingUnit) << QVariant(7) << QVariant(2);
        QTest::newRow("a negative snapshot unit") << int(Settings::Kept::SnapshotUnit) << QVariant(-1) << QVariant(0);
        QTest::newRow("a width that is no number") << int(Settings::Kept::CameraWidth) << QVariant("wide") << QVariant(0);
        QTest::newRow("a length as it was kept") << int(Settings::Kept::SnapshotLength) << QVariant(5) << QVariant(5);
        QTest::newRow("a path as it was kept") << int(Settings::Kept::RollingOutput) << QVariant("/n/night.png")
                                               << QVariant("/n/night.png");
    }
    void keptSettingsStayInRange()
    {
        QFETCH(int, kept);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, read);
        const auto which = static_cast<Settings::Kept>(kept);
        // Writing and reading use two separate objects, so the value has to pass through the store
        // and not merely through a member.
        Settings().write(which, stored);
        // Compared as text, because a store may give back a number as a string; 2 and "2" count as
        // the same here.
        QCOMPARE(Settings().read(which).toString(), read.toString());
        Settings().clear();
    }

    // The Open dialog offers each kind of file as a choice of its own.
    void openDialogOffersEachChoice()
    {
        QStringList filters;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            filters = dialog->nameFilters();
            // Closes the dialog, which lets click() return. The filters are copied out before
            // that, as the dialog need not exist afterwards.
            dialog->reject();
        });
        find<QPushButton>("b_open")->click();
        QCOMPARE(filters.size(), 3);
        // Only the first and last endings are fixed, so kinds of video can be added between them
        // without changing this test.
        QVERIFY2(filters[0].startsWith("Video Files (*.avi ") && filters[0].endsWith(" *.flv)"), qPrintable(filters[0]));
        QCOMPARE(filters[1], QStringLiteral("All files (*)"));
        QCOMPARE(filters[2], QStringLiteral("Folder of Images (JPEG, PNG, TIFF, WebP)"));
    }

    // The Open dialog lists a folder in detail, its sizes, types and dates in full beside the names,
    // and opens again as large as it was left.
    void openDialogShowsEachColumnInFull()
    {
        QTemporaryDir folder;
        QFile big(folder.filePath("a clip with a long name, as phones give them.mp4"));
        // resize() sets the length without writing content, enough to give the Size column a text
        // of several digits.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(220'651));
        big.close();
        QStringList clipped;
        int width = 0;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            width = dialog->width();
            dialog->setDirectory(folder.path());
            auto* details = dialog->findChild<QTreeView*>();
            QVERIFY(details && details->isVisible());
            // The file system model reads a folder in the background, so the row appears only
            // after events have run.
            QVERIFY(waitUntil([&] { return details->model()->rowCount(details->rootIndex()) == 1; }));
            const QModelIndex file = details->model()->index(0, 0, details->rootIndex());
            // Starts at 1 because column 0 is the name, which may be cut. Each other column must
            // become wider than its text; one that does not in time is noted in clipped and
            // reported after the dialog has closed.
            for (int column = 1; column < details->header()->count(); ++column) {
                const QString shown = file.siblingAtColumn(column).data().toString();
                if (!waitUntil([&] { return details->columnWidth(column) > details->fontMetrics().horizontalAdvance(shown); }))
                    clipped << shown;
            }
            // Leaves the dialog 40 pixels narrower than it opened, so that reopening at its usual
            // size cannot pass for having remembered the last one.
            dialog->resize(dialog->width() - 40, dialog->height());
            width = dialog->width();
            dialog->reject();
        });
        find<QPushButton>("b_open")->click();
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(", ")));
        int reopened = 0;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            reopened = dialog->width();
            dialog->reject();
        });
        find<QPushButton>("b_open")->click();
        QCOMPARE(reopened, width);
        QSettings(QStringLiteral("varnel"), QStringLiteral("varnel")).clear();
    }

    void autoScrollFollowsTheGrowingEnd_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("side");
        QTest::addColumn<bool>("ticked");
        // With side 0 new bands go to the end, so the view must stand at the bar's maximum; with
        // side 1 they go to the beginning, so it must stand at the minimum. The last row checks
        // that nothing moves while the box is not ticked.
        QTest::newRow("rows, standard: to the maximum") << 0 << 0 << true;
        QTest::newRow("rows, invert: to the minimum") << 0 << 1 << true;
        QTest::newRow("columns, standard: to the maximum") << 1 << 0 << true;
        QTest::newRow("unticked: stays") << 0 << 0 << false;
    }
    void autoScrollFollowsTheGrowingEnd()
    {
        QFETCH(int, direction);
        QFETCH(int, side);
        QFETCH(bool, ticked);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        showFrameSize(64, 64, SourceMode::File);
        find<QComboBox>("cb_slice_direction")->setCurrentIndex(direction);
        find<QComboBox>("cb_slice_append_side")->setCurrentIndex(side);
        find<QCheckBox>("cb_auto_scroll")->setChecked(ticked);
        auto* scroll = find<QScrollArea>("scroll_image");
        // Direction 0 adds rows and makes the strip taller; direction 1 adds columns and makes it
        // wider.
        QScrollBar* bar = direction == 0 ? scroll->verticalScrollBar() : scroll->horizontalScrollBar();
        if (side == 1)
            bar->setValue(bar->maximum());

        const cv::Mat frame = fixtures::patternFrame(0, cv::Size(64, 64));
        for (int growth = 0; growth < 4; ++growth) {
            // 40 bands of 32 make 1280 more rows or columns each time, and 5120 after four rounds.
            for (int band = 0; band < 40; ++band)
                window->document()->addImgLine(frame, 0, 32, direction, side);
            // Read after the bands are added, because the bar's range is expected to follow only
            // when events are processed. The wait below processes them until the range has grown.
            const int maximumBefore = bar->maximum();
            QVERIFY(waitUntil([&] { return bar->maximum() > maximumBefore; }));
            // Lets anything still queued by the change of range happen before the position is
            // compared.
            QApplication::processEvents();
            if (!ticked)
                QCOMPARE(bar->value(), 0);
            else
                QCOMPARE(bar->value(), side == 0 ? bar->maximum() : bar->minimum());
        }
    }

    // A frame that cannot be converted is told as what it is: not as a lack of memory. The strip
    // keeps what it had.
    void aFrameThatCannotBeConvertedSaysWhy_data()
    {
        QTest::addColumn<bool>("outOfMemory");
        QTest::addColumn<QString>("message");
        QTest::newRow("a pixel format the scaler cannot take")
            << false << "Cannot join the frame to the strip: its pixel format xyz cannot be converted to RGB.";
        // The single row of 8 pixels already in the strip is far below a megabyte and is told as 0
        // MB.
        QTest::newRow("no memory") << true << "Not enough memory to make the strip longer than 1 rows (0 MB); the strip so far is kept.";
    }
    void aFrameThatCannotBeConvertedSaysWhy()
    {
        QFETCH(bool, outOfMemory);
        QFETCH(QString, message);
        // Reports a usable size, so that adding gets as far as asking for the band, and then
        // always throws. A std::bad_alloc must lead to the message about memory; any other
        // exception's own text must appear in the message.
        class FailingSource : public BandSource {
        public:
            explicit FailingSource(bool memory) : memory(memory) {}
            cv::Size size() const override { return cv::Size(8, 8); }
            cv::Mat band(int, int, int) override
            {
                if (memory)
                    throw std::bad_alloc();
                throw std::runtime_error("its pixel format xyz cannot be converted to RGB");
            }

        private:
            bool memory;
        } source(outOfMemory);
        window->document()->addImgLine(fixtures::patternFrame(0, cv::Size(8, 8)));
        // The exception must not leave addBand(): it answers false and shows a message box.
        QVERIFY(!window->document()->addBand(source, SliceSettings{}));
        // addBand() has returned while its box is still open, so the box can be examined here
        // directly, without a timer as for the dialogs above.
        const QList<QMessageBox*> boxes = openMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.front()->text(), message);
        // Still the one row added before the failure: nothing was joined and nothing lost.
        QCOMPARE(window->document()->image().rows, 1);
        closeMessageBoxes();
    }
};

// Creates a full QApplication, which widgets need; a core application would not do for these
// tests.
QTEST_MAIN(WindowTest)
#include "test_window.moc"
