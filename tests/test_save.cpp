// Saving the strip: every format at every size, the name rules, and saves that cannot succeed.
#include "form/mainwindow.h"
#include "output/stripwriter.h"
#include "output/tiffwriter.h"
#include "smalldisk.h"
#include "view/stripimagewidget.h"
#include "testsupport.h"
#include "windowharness.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gif_lib.h>

#include <memory>

namespace {
// OpenCV cannot read GIF; giflib can. Returns the first image as RGB.
cv::Mat readGif(const QString& path)
{
    int error = 0;
    GifFileType* gif = DGifOpenFileName(QFile::encodeName(path).constData(), &error);
    if (!gif)
        return cv::Mat();
    cv::Mat rgb;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& image = gif->SavedImages[0];
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        rgb.create(image.ImageDesc.Height, image.ImageDesc.Width, CV_8UC3);
        for (int y = 0; y < rgb.rows; ++y)
            for (int x = 0; x < rgb.cols; ++x) {
                const GifColorType c = map->Colors[image.RasterBits[y * rgb.cols + x]];
                rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(c.Red, c.Green, c.Blue);
            }
    }
    DGifCloseFile(gif, &error);
    return rgb;
}

cv::Mat readBack(const QString& path)
{
    if (path.endsWith(QLatin1String(".gif")))
        return readGif(path);
    return fixtures::readRgb(path);
}

// A frame whose rows are blocks of pure colour: red, green, blue, white, black, yellow, then a ramp.
cv::Mat colourFrame(cv::Size size)
{
    const cv::Scalar bgr[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}, {0, 0, 0}, {0, 255, 255}};
    cv::Mat frame(size, CV_8UC3);
    for (int r = 0; r < size.height; ++r) {
        const int block = r * 7 / size.height;
        if (block < 6)
            frame.row(r).setTo(bgr[block]);
        else
            for (int c = 0; c < size.width; ++c)
                frame.at<cv::Vec3b>(r, c) = cv::Vec3b(c * 255 / size.width, 128, 255 - c * 255 / size.width);
    }
    return frame;
}
} // namespace

class SaveTest : public QObject, protected WindowHarness {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir;

    QPushButton* save() { return window->findChild<QPushButton*>(QStringLiteral("b_save")); }
    // Builds a strip of `rows` rows (or columns) out of the colour frame.
    void buildStrip(int bands, int axis = 0)
    {
        const cv::Mat frame = colourFrame(cv::Size(64, 70));
        for (int k = 0; k < bands; ++k)
            window->document()->addImgLine(frame, axis == 0 ? k % 70 : k % 64, 1, axis, 0);
    }
    // Presses Save and answers the dialog; waits for the write to end. Returns the error text.
    QString saveAs(const QString& typed, const QString& filter)
    {
        QSignalSpy finished(window.get(), &MainWindow::saveFinished);
        answerNextFileDialog(typed, filter);
        save()->click();
        if (!window->isSaving())
            return QStringLiteral("<no save started>");
        if (!finished.wait(30000))
            return QStringLiteral("<save did not finish>");
        return finished.front().at(1).toString();
    }
    QStringList filesInDir() { return QDir(dir->path()).entryList(QDir::Files | QDir::Hidden); }

private Q_SLOTS:
    void initTestCase() { initTestResources(); }
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        window = std::make_unique<MainWindow>();
    }
    void cleanup()
    {
        closeMessageBoxes();
        window.reset();
        dir.reset();
    }

    // Tolerances: PNG and JPEG 2000 (written lossless) give the strip back exactly. JPEG at quality
    // 95 keeps its chroma at full resolution (4:4:4: each line is another frame), so the middle of
    // a colour block is held to 24 levels and the whole picture to a mean error of 3 (4:2:0 would
    // smear colour across this striped strip's edges, up to 12). GIF keeps 256 colours with
    // dithering: pure colours stay within 24 levels, the picture within a mean of 8.
    void savesEveryFormat_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<int>("bands");
        QTest::addColumn<int>("axis");
        QTest::addColumn<bool>("exact");
        for (const StripFormatInfo& format : stripFormats()) {
            const bool exact = format.format == StripFormat::Png || format.format == StripFormat::Jpeg2000 ||
                               format.format == StripFormat::Tiff;
            const QString filter = QLatin1String(format.filter);
            QTest::newRow(qPrintable(filter + " 140 rows")) << filter << QString(format.extension()) << 140 << 0 << exact;
            QTest::newRow(qPrintable(filter + " 3 rows")) << filter << QString(format.extension()) << 3 << 0 << exact;
            QTest::newRow(qPrintable(filter + " 1 column")) << filter << QString(format.extension()) << 1 << 1 << exact;
        }
    }
    void savesEveryFormat()
    {
        QFETCH(QString, filter);
        QFETCH(QString, extension);
        QFETCH(int, bands);
        QFETCH(int, axis);
        QFETCH(bool, exact);
        buildStrip(bands, axis);
        const cv::Mat strip = window->document()->image().clone();
        const QString path = dir->filePath(QStringLiteral("strip") + extension);
        QCOMPARE(saveAs(path, filter), QString());
        const cv::Mat back = readBack(path);
        QCOMPARE(back.size(), strip.size());
        if (exact) {
            QCOMPARE(cv::norm(back, strip, cv::NORM_INF), 0.0);
            return;
        }
        cv::Mat difference;
        cv::absdiff(back, strip, difference);
        const cv::Scalar mean = cv::mean(difference);
        QVERIFY2(std::max({mean[0], mean[1], mean[2]}) <= (extension == ".gif" ? 8.0 : 3.0), qPrintable(QStringLiteral("%1 %2 %3").arg(mean[0]).arg(mean[1]).arg(mean[2])));
        // Red on screen is red in the file: every pixel inside a patch of one colour keeps it.
        int redPixels = 0;
        for (int y = 0; y < strip.rows; ++y)
            for (int x = 0; x < strip.cols; ++x) {
                const cv::Vec3b shown = strip.at<cv::Vec3b>(y, x);
                const cv::Rect around = cv::Rect(x - 4, y - 4, 9, 9) & cv::Rect(0, 0, strip.cols, strip.rows);
                if (cv::norm(strip(around), cv::Mat(around.size(), CV_8UC3, cv::Scalar(shown[0], shown[1], shown[2])), cv::NORM_INF) > 0)
                    continue;
                const cv::Vec3b saved = back.at<cv::Vec3b>(y, x);
                for (int c = 0; c < 3; ++c)
                    QVERIFY2(std::abs(saved[c] - shown[c]) <= 24,
                             qPrintable(QStringLiteral("(%1, %2) channel %3: %4 in the file, %5 shown").arg(x).arg(y).arg(c).arg(saved[c]).arg(shown[c])));
                redPixels += shown == cv::Vec3b(255, 0, 0);
            }
        QVERIFY(redPixels > 0);
    }

    // A strip mostly in the cache folder is saved from there, a few MiB at a time: the same file.
    void savesAStripMostlyOnDisk_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<int>("axis");
        for (const StripFormatInfo& format : stripFormats()) {
            if (format.format == StripFormat::Jpeg || format.format == StripFormat::Gif)
                continue; // lossy: savesEveryFormat holds them to their tolerances
            const QString filter = QLatin1String(format.filter);
            QTest::newRow(qPrintable(filter + ", rows")) << filter << QString(format.extension()) << 0;
            QTest::newRow(qPrintable(filter + ", columns")) << filter << QString(format.extension()) << 1;
        }
    }
    void savesAStripMostlyOnDisk()
    {
        QFETCH(QString, filter);
        QFETCH(QString, extension);
        QFETCH(int, axis);
        QTemporaryDir cache;
        window->document()->setMemoryBudget(16 << 10);
        window->document()->setSpillFolder(cache.path());
        buildStrip(1500, axis);
        QVERIFY(window->document()->strip().bytesOnDisk() > window->document()->strip().bytesInMemory());
        const cv::Mat strip = window->document()->image().clone();
        const QString path = dir->filePath(QStringLiteral("strip") + extension);
        QCOMPARE(saveAs(path, filter), QString());
        QCOMPARE(cv::norm(readBack(path), strip, cv::NORM_INF), 0.0);
    }

    // A cache folder that cannot take more stops the strip growing, with a message; the strip so
    // far is kept, whole, and can be saved.
    void fullCacheFolderKeepsTheStrip()
    {
        SmallDisk disk(0);
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.why()));
        QVERIFY(QDir().mkpath(disk.filePath("varnel")));
        window->document()->setMemoryBudget(16 << 10);
        window->document()->setSpillFolder(disk.filePath("varnel"));
        const cv::Mat frame = colourFrame(cv::Size(64, 70));
        int joined = 0;
        while (joined < 1500 && window->document()->addImgLine(frame, joined % 70, 1, 0, 0))
            ++joined;
        QVERIFY2(joined > 0 && joined < 1500, qPrintable(QString::number(joined)));
        const QList<QMessageBox*> boxes = openMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.front()->text(), QStringLiteral("The strip cannot grow: the cache folder %1 is full. The strip so far "
                                                       "is kept and can be saved.")
                                            .arg(QDir::toNativeSeparators(disk.filePath("varnel"))));
        closeMessageBoxes();
        const cv::Mat strip = window->document()->image().clone();
        QCOMPARE(strip.rows, joined);
        for (int k = 0; k < joined; ++k)
            QCOMPARE(cv::norm(strip.row(k), [&] { cv::Mat rgb; cv::cvtColor(frame.row(k % 70), rgb, cv::COLOR_BGR2RGB); return rgb; }(), cv::NORM_INF), 0.0);
        QVERIFY(save()->isEnabled());
        QCOMPARE(saveAs(dir->filePath("kept.png"), "PNG (*.png)"), QString());
        QCOMPARE(cv::norm(readBack(dir->filePath("kept.png")), strip, cv::NORM_INF), 0.0);
    }

    // The name typed, the filter chosen, the file that must appear.
    void nameGetsTheFormatsExtension_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension, PNG") << "strip" << "PNG (*.png)" << "strip.png";
        QTest::newRow(".jp2 kept") << "strip.jp2" << "JPEG 2000 (*.jp2)" << "strip.jp2";
        QTest::newRow(".jpg kept") << "strip.jpg" << "JPEG (*.jpg)" << "strip.jpg";
        QTest::newRow("case matters") << "strip.JPG" << "JPEG (*.jpg)" << "strip.JPG.jpg";
        QTest::newRow("another format's extension") << "strip.png" << "JPEG (*.jpg)" << "strip.png.jpg";
        QTest::newRow("no extension, GIF") << "strip" << "GIF (*.gif)" << "strip.gif";
    }
    void nameGetsTheFormatsExtension()
    {
        QFETCH(QString, typed);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        buildStrip(5);
        QCOMPARE(saveAs(dir->filePath(typed), filter), QString());
        QCOMPARE(filesInDir(), QStringList{written});
        QCOMPARE(readBack(dir->filePath(written)).rows, 5);
    }

    void cancellingWritesNothing()
    {
        buildStrip(5);
        answerNextFileDialog(QString());
        save()->click();
        QVERIFY(!window->isSaving());
        QVERIFY(filesInDir().isEmpty());
        QVERIFY(save()->isEnabled());
    }

    void savingKeepsTheStripAndSave()
    {
        buildStrip(7);
        const cv::Mat before = window->document()->image().clone();
        QCOMPARE(saveAs(dir->filePath("keep.png"), "PNG (*.png)"), QString());
        QCOMPARE(cv::norm(window->document()->image(), before, cv::NORM_INF), 0.0);
        QVERIFY(save()->isEnabled());
        QVERIFY(openMessageBoxes().isEmpty());
    }

    // The file holds the strip as it was when the dialog was accepted; bands go on joining while
    // it is written, and Save stays unavailable until the write has ended. With a small memory
    // limit most of the strip is in the cache folder, and chunks keep moving there meanwhile; a
    // Clear Image meanwhile takes nothing from the file either.
    void bandsJoinWhileTheFileIsWritten_data()
    {
        QTest::addColumn<bool>("spilled");
        QTest::newRow("in memory") << false;
        QTest::newRow("mostly in the cache folder") << true;
    }
    void bandsJoinWhileTheFileIsWritten()
    {
        QFETCH(bool, spilled);
        QTemporaryDir cache;
        if (spilled) {
            window->document()->setMemoryBudget(32 << 10);
            window->document()->setSpillFolder(cache.path());
        }
        buildStrip(2000);
        const cv::Mat atAccept = window->document()->image().clone();
        QSignalSpy finished(window.get(), &MainWindow::saveFinished);
        answerNextFileDialog(dir->filePath("busy.png"), "PNG (*.png)");
        save()->click();
        QVERIFY(window->isSaving());
        const cv::Mat frame = colourFrame(cv::Size(64, 70));
        for (int k = 0; k < 500; ++k)
            window->document()->addImgLine(frame, 0, 1, 0, k % 2);
        QVERIFY(!save()->isEnabled());
        QCOMPARE(window->document()->image().rows, 2500);
        if (spilled) {
            QVERIFY(window->document()->strip().bytesOnDisk() > 0);
            window->document()->clear();
            window->document()->addImgLine(frame, 0, 1, 0, 0);
        }
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.front().at(1).toString(), QString());
        QVERIFY(save()->isEnabled());
        const cv::Mat back = readBack(dir->filePath("busy.png"));
        QCOMPARE(back.size(), atAccept.size());
        QCOMPARE(cv::norm(back, atAccept, cv::NORM_INF), 0.0);
    }

    void failedSavesAreReportedAndLeaveNoFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("bands");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder missing") << "no such folder/strip.png" << "PNG (*.png)" << 5 << "No such file";
        QTest::newRow("JPEG over 65500 rows") << "tall.jpg" << "JPEG (*.jpg)" << 70000 << "65500";
        QTest::newRow("GIF over 65535 rows") << "tall.gif" << "GIF (*.gif)" << 70000 << "65535";
    }
    void failedSavesAreReportedAndLeaveNoFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, filter);
        QFETCH(int, bands);
        QFETCH(QString, reason);
        buildStrip(bands);
        const QString error = saveAs(dir->filePath(name), filter);
        QVERIFY2(error.contains(reason), qPrintable(error));
        const QList<QMessageBox*> boxes = openMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.front()->icon(), QMessageBox::Critical);
        QVERIFY(boxes.front()->text().contains(QDir::toNativeSeparators(dir->filePath(name))));
        QVERIFY(boxes.front()->text().contains(reason));
        QVERIFY(filesInDir().isEmpty());
        QCOMPARE(window->document()->image().rows, bands);
        QVERIFY(save()->isEnabled());
    }

    // A disk that runs out of room while the file is written: nothing of the new file is left, an
    // old file under the name is intact, the strip stays and the user is told why.
    void fullDiskFailsAndKeepsEverything_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<long long>("freeBytes");
        QTest::addColumn<bool>("overwrite");
        for (const StripFormatInfo& format : stripFormats()) {
            const QString filter = QLatin1String(format.filter);
            const QString extension = QLatin1String(format.extension());
            // Smaller than any write buffer: only a checked flush and fsync can tell it did not land.
            QTest::newRow(qPrintable(filter + ", small, nothing free")) << filter << extension << -1LL << false;
            QTest::newRow(qPrintable(filter + ", nothing free")) << filter << extension << 0LL << false;
            QTest::newRow(qPrintable(filter + ", 8 KB free")) << filter << extension << 8192LL << false;
            QTest::newRow(qPrintable(filter + ", replacing, 8 KB free")) << filter << extension << 8192LL << true;
        }
    }
    void fullDiskFailsAndKeepsEverything()
    {
        QFETCH(QString, filter);
        QFETCH(QString, extension);
        QFETCH(long long, freeBytes);
        QFETCH(bool, overwrite);
        const bool small = freeBytes < 0;
        SmallDisk disk(std::max(freeBytes, 0LL));
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.why()));
        // Noise: no format can squeeze it into the room left.
        cv::Mat noise(70, 64, CV_8UC3);
        cv::theRNG().state = 7;
        cv::randu(noise, 0, 256);
        const int bands = small ? 3 : 3000;
        for (int k = 0; k < bands; ++k)
            window->document()->addImgLine(noise, k % 70, 1, 0, 0);
        const cv::Mat strip = window->document()->image();
        const size_t bytes = encodeStrip(strip, *stripFormatForPath(extension)).size();
        QVERIFY2(small || bytes > 8192 + 4096, qPrintable(QStringLiteral("%1 bytes would fit").arg(bytes)));
        const QString path = disk.filePath("strip" + extension);
        if (overwrite) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old strip") == 9);
        }
        // Typed without its extension, which the save adds: replacing is then asked, and agreed to.
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, this, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->button(QMessageBox::Yes))
                box->button(QMessageBox::Yes)->click();
        });
        answerer.start(10);
        const QString error = saveAs(disk.filePath("strip"), filter);
        QCOMPARE(error, QStringLiteral("No space left on device"));
        const QList<QMessageBox*> boxes = openMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.front()->text(),
                 QStringLiteral("Cannot write %1: No space left on device").arg(QDir::toNativeSeparators(path)));
        if (overwrite) {
            QCOMPARE(disk.files(), QStringList{"strip" + extension});
            QFile old(path);
            QVERIFY(old.open(QIODevice::ReadOnly));
            QCOMPARE(old.readAll(), QByteArray("old strip"));
        } else {
            QCOMPARE(disk.files(), QStringList());
        }
        QCOMPARE(window->document()->image().rows, bands);
        QVERIFY(save()->isEnabled());
        QVERIFY(window->stripNeedsSaving());
    }

    void renamedOntoAnExistingFileAsksFirst_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }
    void renamedOntoAnExistingFileAsksFirst()
    {
        QFETCH(bool, replace);
        const QString existing = dir->filePath("strip.png");
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();
        buildStrip(4);
        bool asked = false;
        // The question comes after the file dialog has closed, in a loop of its own.
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = box->text().contains(QStringLiteral("already exists"));
                box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
            }
        });
        answerer.start(10);
        QSignalSpy finished(window.get(), &MainWindow::saveFinished);
        answerNextFileDialog(dir->filePath("strip"), "PNG (*.png)");
        save()->click();
        QVERIFY(asked);
        if (replace) {
            QVERIFY(finished.wait(10000));
            QCOMPARE(readBack(existing).rows, 4);
        } else {
            QVERIFY(!window->isSaving());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("keep me"));
        }
    }

    void emptyStripSaysSo()
    {
        window->OnSaveButtonPressed();
        const QList<QMessageBox*> boxes = openMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.front()->windowTitle(), QStringLiteral("Error!"));
        QCOMPARE(boxes.front()->text(), QStringLiteral("Image is null!"));
        QCOMPARE(boxes.front()->icon(), QMessageBox::Critical);
        QCOMPARE(boxes.front()->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(boxes.front()->parentWidget() != window.get());
        QVERIFY(filesInDir().isEmpty());
    }

    // Past 4 GiB a TIFF must be a BigTIFF; below, a classic TIFF, which more readers take.
    void bigTiffPastFourGigabytes()
    {
        QVERIFY(!TiffWriter::needsBigTiff(65536, 20000));        // 3.9 GB of pixels
        QVERIFY(TiffWriter::needsBigTiff(65536, 22000));         // 4.3 GB
        QVERIFY(TiffWriter::needsBigTiff(4, 400'000'000));       // a very long strip of a narrow band
        cv::Mat rgb(300, 520, CV_8UC3);
        cv::randu(rgb, cv::Scalar::all(0), cv::Scalar::all(256));
        for (const bool big : {false, true}) {
            const std::vector<std::uint8_t> bytes = TiffWriter::encode(rgb, big);
            QVERIFY(bytes.size() > 8);
            QCOMPARE(int(bytes[0]), int('I'));
            QCOMPARE(int(bytes[2]), big ? 43 : 42); // BigTIFF's version number, or classic TIFF's
            cv::Mat read = cv::imdecode(bytes, cv::IMREAD_COLOR);
            QVERIFY(!read.empty());
            cv::cvtColor(read, read, cv::COLOR_BGR2RGB);
            QCOMPARE(cv::norm(read, rgb, cv::NORM_INF), 0.0);
        }
    }
};

QTEST_MAIN(SaveTest)
#include "test_save.moc"
