// Files that are not what they claim, or not files at all: each gives the user its bands or a
// plain message, never a crash or a hang, and never costs a strip already built.
#include "form/mainwindow.h"
#include "view/stripimagewidget.h"
#include "testsupport.h"
#include "windowharness.h"
#include "videofixtures.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <opencv2/core.hpp>

#include <fstream>
#include <random>

#include <sys/stat.h>

namespace {
// Threads of this process now, from /proc.
int threadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

using fixtures::bytesOf;

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}
} // namespace

class HostileTest : public QObject, protected WindowHarness {
    Q_OBJECT
    QTemporaryDir dir;
    QString good; // 30 frames of 40 x 30: the strip already built before each hostile file

    QString make(const QString& name, const QStringList& arguments)
    {
        const QString path = dir.filePath(name);
        return QFile::exists(path) || videofixtures::ffmpeg(arguments + QStringList{path}) ? path : QString();
    }
    static QStringList pattern(const QString& size, int frames)
    {
        // testsrc2 makes even sizes of 2 or more; other sizes are scaled from it.
        return {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25", "-frames:v", QString::number(frames), "-s", size};
    }
    void convertGood()
    {
        QVERIFY(openAndWait(*window, good));
        start()->click();
        QVERIFY(waitUntil([&] { return idle(); }));
        QCOMPARE(strip().rows, 30);
    }
    // The messages now shown, closed; a box that would show markup as markup is reported as such.
    QStringList messages()
    {
        QStringList texts;
        for (QMessageBox* box : openMessageBoxes())
            texts << (box->textFormat() == Qt::PlainText ? box->text() : QStringLiteral("(rich text) ") + box->text());
        closeMessageBoxes();
        return texts;
    }
    static bool samePixels(const cv::Mat& a, const cv::Mat& b)
    {
        return a.size() == b.size() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestResources();
        good = make("good.avi", pattern("40x30", 30) + QStringList{"-c:v", "ffv1"});
        QVERIFY(!good.isEmpty());
    }
    void init() { window = std::make_unique<MainWindow>(); }
    void cleanup()
    {
        closeMessageBoxes();
        window.reset();
    }

    // Each row: the file, and what the user gets: `bands` rows in the strip (-1: as many as
    // ffprobe decodes), or `message`, the one message, with the strip built before left alone.
    void catalogue_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("bands");
        QTest::addColumn<QString>("message");
        const auto refused = [&](const char* name, const QString& path, const QString& reason) {
            QTest::newRow(name) << path << 0
                                << QStringLiteral("Cannot open %1: the file cannot be read as a video (%2).").arg(path, reason);
        };
        const auto decoded = [&](const char* name, const QString& path, int bands = -1) {
            QVERIFY2(!path.isEmpty(), name);
            QTest::newRow(name) << path << bands << QString();
        };
        std::mt19937 random(7);
        QByteArray noise(64 * 1024, 0);
        for (char& byte : noise)
            byte = static_cast<char>(random());
        writeBytes(dir.filePath("random.mp4"), noise);
        refused("random bytes", dir.filePath("random.mp4"), "Invalid data found when processing input");
        writeBytes(dir.filePath("notes.mp4"), QByteArray("this is not a video\n").repeated(50));
        refused("text", dir.filePath("notes.mp4"), "Invalid data found when processing input");
        writeBytes(dir.filePath("empty.mp4"), QByteArray(""));
        refused("empty", dir.filePath("empty.mp4"), "Invalid data found when processing input");
        refused("audio only", make("audio.mp4", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"}), "no video stream");
        decoded("a PNG named .mp4", make("picture.mp4", pattern("40x30", 1) + QStringList{"-c:v", "png", "-f", "image2"}), 1);
        decoded("an animated GIF named .mp4", make("animation.mp4", pattern("40x30", 12) + QStringList{"-f", "gif"}));
        decoded("1x1", make("1x1.mkv", pattern("1x1", 10) + QStringList{"-c:v", "ffv1", "-pix_fmt", "yuv444p"}), 10);
        decoded("2x2", make("2x2.mkv", pattern("2x2", 10) + QStringList{"-c:v", "ffv1"}), 10);
        decoded("16384x16", make("wide.mkv", pattern("16384x16", 3) + QStringList{"-c:v", "ffv1"}), 3);
        decoded("16x16384", make("tall.mkv", pattern("16x16384", 3) + QStringList{"-c:v", "ffv1"}), 3);
        decoded("one frame", make("one.mp4", pattern("40x30", 1) + QStringList{"-c:v", "libx264"}), 1);
        refused("zero frames", make("zero.mkv", pattern("40x30", 0) + QStringList{"-c:v", "ffv1"}), "End of file");

        QVERIFY(videofixtures::writeAviWithDamagedFrame(dir.filePath("damaged.avi"), 100, 33));
        QTest::newRow("damaged in the middle") << dir.filePath("damaged.avi") << 99 << QStringLiteral("1 damaged frame was skipped.");
        const QByteArray lossless = bytesOf(make("intact.avi", pattern("40x30", 100) + QStringList{"-c:v", "ffv1"}));
        for (int percent : {10, 50, 99}) {
            const QString cut = dir.filePath(QStringLiteral("cut%1.avi").arg(percent));
            writeBytes(cut, lossless.left(lossless.size() * percent / 100));
            decoded(qPrintable(QStringLiteral("cut at %1 %").arg(percent)), cut);
        }
        const QByteArray moovLast = bytesOf(make("moov_last.mp4", pattern("40x30", 50) + QStringList{"-c:v", "libx264"}));
        writeBytes(dir.filePath("moov_last_cut.mp4"), moovLast.left(moovLast.size() / 2));
        refused("moov at the end, cut", dir.filePath("moov_last_cut.mp4"), "Invalid data found when processing input");
        QByteArray sizes;
        for (const char* size : {"40x30", "64x48"})
            sizes += bytesOf(make(QStringLiteral("part%1.h264").arg(QLatin1String(size)),
                                  pattern(QLatin1String(size), 4) + QStringList{"-c:v", "libx264"}));
        writeBytes(dir.filePath("sizes.h264"), sizes);
        decoded("size change mid-stream", dir.filePath("sizes.h264"), 8);
        decoded("10-bit", make("10bit.mkv", pattern("40x30", 10) + QStringList{"-c:v", "libx265", "-pix_fmt", "yuv420p10le",
                                                                                "-x265-params", "log-level=error"}), 10);
        decoded("gray", make("gray.mkv", pattern("40x30", 10) + QStringList{"-c:v", "ffv1", "-pix_fmt", "gray"}), 10);
        decoded("yuv444", make("444.mp4", pattern("40x30", 10) + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv444p"}), 10);
        decoded("variable frame rate", make("vfr.mkv", pattern("40x30", 30) + QStringList{"-vf", "setpts='N*N/25/TB'",
                                                                                          "-c:v", "ffv1", "-fps_mode", "vfr"}), 30);
        const QString rotated = dir.filePath("rotated.mp4");
        QVERIFY(videofixtures::remuxWithDisplayMatrix(make("upright.mp4", pattern("40x30", 10) + QStringList{"-c:v", "libx264"}),
                                                      rotated, 270));
        decoded("rotation tag", rotated, 10);
        QDir(dir.path()).mkdir("folder.mp4");
        refused("a folder named x.mp4", dir.filePath("folder.mp4"), "it is a folder with no images (JPEG, PNG, TIFF or WebP)");
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo.mp4")).constData(), 0600), 0);
        refused("a FIFO", dir.filePath("fifo.mp4"), "it is not a regular file");
        refused("missing", dir.filePath("missing.mp4"), "No such file or directory");
        for (const char* name : {"with spaces.avi", "with \"quotes\" and 'apostrophes'.avi", "with\nnewline.avi",
                                 "<b>markup.avi", "ünïcödé 猫.avi"}) {
            const QString path = dir.filePath(QString::fromUtf8(name));
            QFile::copy(good, path);
            decoded(name, path, 30);
        }
        // A name that is not UTF-8: where the locale's encoding cannot carry it back to its bytes, the
        // file cannot be named at all and is not found; otherwise it opens like any other.
        const QByteArray raw = QFile::encodeName(dir.path()) + "/latin1 \xe9t\xe9.avi";
        const QByteArray content = bytesOf(good);
        std::ofstream(raw.constData(), std::ios::binary).write(content.constData(), content.size());
        if (QFile::encodeName(QFile::decodeName(raw)) == raw)
            decoded("non-UTF-8 bytes in the name", QFile::decodeName(raw), 30);
        else
            refused("non-UTF-8 bytes in the name", QFile::decodeName(raw), "No such file or directory");
    }
    void catalogue()
    {
        QFETCH(QString, path);
        QFETCH(int, bands);
        QFETCH(QString, message);
        convertGood();
        const cv::Mat before = strip().clone();
        const bool opened = openAndWait(*window, path);
        if (!opened) {
            QCOMPARE(openMessageBoxes().size(), 1);
            QCOMPARE(openMessageBoxes().front()->icon(), QMessageBox::Critical);
            QCOMPARE(messages(), QStringList{message});
            QCOMPARE(chosenFile(), good);
            QVERIFY(find<QGroupBox>("gb_main")->isEnabled());
            QVERIFY(samePixels(strip(), before));
            // With no file chosen before, none is chosen after, and there is nothing to start.
            MainWindow fresh;
            QVERIFY(!openAndWait(fresh, path));
            QVERIFY(fresh.findChild<QLabel*>("l_filename")->text().isEmpty());
            QVERIFY(!fresh.findChild<QGroupBox*>("gb_main")->isEnabled());
            closeMessageBoxes();
            return;
        }
        const int expected = bands >= 0 ? bands : static_cast<int>(videofixtures::ffprobeFrameCount(path));
        QVERIFY(expected > 0);
        for (int direction : {0, 1}) {
            find<QComboBox>("cb_slice_direction")->setCurrentIndex(direction);
            start()->click();
            QVERIFY2(waitUntil([&] { return idle(); }, 60000), "the conversion did not end");
            QCOMPARE(direction == 0 ? strip().rows : strip().cols, expected);
            // A strip made in spite of damage is news, not an error.
            for (QMessageBox* box : openMessageBoxes())
                QCOMPARE(box->icon(), QMessageBox::Information);
            QCOMPARE(messages(), message.isEmpty() ? QStringList() : QStringList{message});
        }
    }

    // The file went away, or changed, after it was opened: Start says so and keeps the strip.
    void startOnAFileThatChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("deleted") << "delete";
        QTest::newRow("emptied") << "empty";
        QTest::newRow("replaced by a FIFO") << "fifo";
    }
    void startOnAFileThatChanged()
    {
        QFETCH(QString, change);
        const QString path = dir.filePath("changing.avi");
        QFile::remove(path);
        QVERIFY(QFile::copy(good, path));
        QVERIFY(openAndWait(*window, path));
        start()->click();
        QVERIFY(waitUntil([&] { return idle(); }));
        const cv::Mat before = strip().clone();
        QFile::remove(path);
        if (change == QLatin1String("empty"))
            writeBytes(path, QByteArray(""));
        else if (change == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        start()->click();
        QVERIFY(waitUntil([&] { return idle(); }));
        const QStringList shown = messages();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.front().startsWith(QStringLiteral("Cannot open %1: ").arg(path)), qPrintable(shown.front()));
        QVERIFY(samePixels(strip(), before));
        // Switching the method away and back reloads the file: refused at once, no hang.
        find<QComboBox>("cb_method")->setCurrentIndex(1);
        find<QComboBox>("cb_method")->setCurrentIndex(0);
        QVERIFY(waitUntil([&] { return !openMessageBoxes().isEmpty(); }));
        QCOMPARE(messages().size(), 1);
        QVERIFY(!find<QGroupBox>("gb_main")->isEnabled()); // the file is gone: nothing to start
    }

    void replacedByAnotherVideoShowsWhatIsConverted()
    {
        const QString path = dir.filePath("replaced.avi");
        QFile::remove(path);
        QVERIFY(QFile::copy(good, path));
        QVERIFY(openAndWait(*window, path));
        QFile::remove(path);
        QVERIFY(QFile::copy(make("bigger.avi", pattern("64x48", 12) + QStringList{"-c:v", "ffv1"}), path));
        start()->click();
        QVERIFY(waitUntil([&] { return idle(); }));
        QCOMPARE(find<QLabel>("l_size_info")->text(), QStringLiteral("Size: 64.0x48.0"));
        QCOMPARE(find<QSpinBox>("sb_slice_start_position")->maximum(), 47);
        QCOMPARE(strip().size(), cv::Size(64, 12));
    }

    // Start and Stop as fast as a hand can: never more than two runs' worth of threads (one run's
    // measured here, whatever the machine's cores make it), and the last run's strip whole and in order.
    void startStopHammering()
    {
        const QString big = make("big.mkv", pattern("1920x1080", 40) + QStringList{"-c:v", "ffv1"});
        QVERIFY(openAndWait(*window, big));
        QVERIFY(waitUntil([&] { return threadCount() == threadCount(); }));
        const int before = threadCount();
        // The most of three runs: a single sample may miss a thread that lives only for a moment.
        int oneRun = before;
        for (int run = 0; run < 3; ++run) {
            start()->click();
            QVERIFY(waitUntil([&] { oneRun = std::max(oneRun, threadCount()); return idle(); }, 120000));
            QVERIFY(waitUntil([&] { return threadCount() <= before; })); // a finished run is joined
        }
        int most = before;
        for (int i = 0; i < 200; ++i) {
            start()->click();
            QTest::qWait(i % 7);
            find<QPushButton>("b_stop")->click();
            most = std::max(most, threadCount());
        }
        start()->click();
        QVERIFY(waitUntil([&] { most = std::max(most, threadCount()); return idle(); }, 120000));
        QCOMPARE(strip().rows, 40);
        const int allowed = 2 * (oneRun - before) + 2;
        qInfo("threads: %d before, %d more in one run, at most %d more during 200 Start/Stop (allowed %d)", before,
              oneRun - before, most - before, allowed);
        QVERIFY2(most - before <= allowed, qPrintable(QStringLiteral("%1 threads more than before").arg(most - before)));
        QVERIFY(waitUntil([&] { return threadCount() <= before; }));
    }

    void namesAreShownAsTheyAre()
    {
        const QString marked = dir.filePath("<b>bold.avi");
        QFile::remove(marked);
        QVERIFY(QFile::copy(good, marked));
        QVERIFY(openAndWait(*window, marked));
        auto* label = find<QLabel>("l_filename");
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->accessibleName(), marked);
        const QString notVideo = dir.filePath("<i>not a video.mp4");
        writeBytes(notVideo, "text");
        QVERIFY(!openAndWait(*window, notVideo));
        const QStringList shown = messages(); // checks that every box shows plain text
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.front().contains("<i>not a video.mp4"));
    }
};

QTEST_MAIN(HostileTest)
#include "test_hostile.moc"
