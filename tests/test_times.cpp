// Every band knows its frame and its time: the table against ffprobe's frame times, in CSV and
// inside the PNG; the window's readout, markers, ruler and saved times; Clear Image and new runs.
#include "form/mainwindow.h"
#include "openandwait.h"
#include "output/stripstream.h"
#include "output/stripwriter.h"
#include "view/stripimagewidget.h"
#include "testsupport.h"
#include "time/timescale.h"
#include "view/timerulerwidget.h"
#include "videofixtures.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>

#include <cmath>

#include <tiffio.h>

namespace {
// One band of a table, expected or read back. In a vector of rows the index is the band's place in
// the strip, not the frame number.
struct Row {
    long long frame;
    double time;
};

// The rows of a band table as CSV; an empty list when the text is not one.
std::vector<Row> parseCsv(const std::string& text)
{
    BandTimes times;
    std::vector<Row> rows;
    // Text that does not parse gives an empty list, so a caller that compares the row count fails
    // there.
    if (!BandTimes::fromCsv(text, times))
        return rows;
    for (long long band = 0; band < times.count(); ++band)
        rows.push_back({times.origin(band).frame, times.origin(band).seconds});
    return rows;
}

// A file that cannot be opened gives an empty string, which then fails the comparison with the
// expected content. The bytes are kept as they are, PNG data included.
std::string readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}
} // namespace

// The clips are made once in initTestCase, which Qt Test runs before the other tests and their
// data functions. The tests then use them in one of two ways: by running the command line program
// as a separate process and reading its files, or by driving a MainWindow in this process. They
// share one temporary folder, so a file name used twice has to be overwritten or removed first.
class TimesTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Maps a clip's name to its path. The names also label the data rows.
    QMap<QString, QString> clips;

private Q_SLOTS:
    void initTestCase()
    {
        initTestResources();
        QVERIFY(dir.isValid());
        // 60 lossless frames at 25 a second, 2.4 s in all. The other clips derive from this one,
        // so they show the same pictures and differ in timing or rotation.
        const QString source = dir.filePath("source.mkv");
        QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "60", "-c:v",
                                       "ffv1", source}));
        clips["constant rate"] = dir.filePath("constant.mp4");
        QVERIFY(videofixtures::ffmpeg({"-i", source, "-c:v", "libx264", "-preset", "veryfast", "-g", "12", "-pix_fmt",
                                       "yuv420p", clips["constant rate"]}));
        clips["variable rate"] = dir.filePath("variable.mkv");
        // Leaves a gap after every third frame: frames 0 to 6 fall on ticks 0, 1, 2, 5, 6, 7 and
        // 10 of 1/25 s, so frame 3 is at 0.20 s instead of 0.12 s. Without passthrough, ffmpeg
        // could duplicate or drop frames to even out the rate.
        QVERIFY(videofixtures::ffmpeg({"-i", source, "-vf", "setpts='(N+2*floor(N/3))/(25*TB)'", "-fps_mode",
                                       "passthrough", "-c:v", "libx264", "-preset", "veryfast", "-g", "12",
                                       "-pix_fmt", "yuv420p", clips["variable rate"]}));
        clips["rotated"] = dir.filePath("rotated.mp4");
        // Copied from the constant rate clip, which therefore has to be made first.
        QVERIFY(videofixtures::remuxWithDisplayMatrix(clips["constant rate"], clips["rotated"], 90));
    }

    // The command line's table is ffprobe's: frame numbers and presentation times, in strip order.
    void tableIsFfprobes_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("step");
        for (auto clip = clips.cbegin(); clip != clips.cend(); ++clip) {
            const QByteArray name = clip.key().toUtf8();
            QTest::newRow(name + ", rows") << clip.key() << QStringList() << "" << "" << 1;
            QTest::newRow(name + ", columns, invert")
                << clip.key() << QStringList{"--direction", "columns", "--side", "invert"} << "" << "" << 1;
            // Frames 13, 16, 19 and so on up to 40, which is ten bands. The end frame is included.
            QTest::newRow(name + ", frames 13 to 40, every 3rd") << clip.key() << QStringList() << "13f" << "40f" << 3;
            // Here the start is a time. At the constant rate, 1 s is frame 25, so frames 25, 27
            // and so on to 59 are picked, and only then turned round.
            QTest::newRow(name + ", from 1 s, invert, every 2nd")
                << clip.key() << QStringList{"--side", "invert"} << "1" << "" << 2;
        }
    }
    void tableIsFfprobes()
    {
        QFETCH(QString, clip);
        QFETCH(QStringList, options);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, step);
        const QString path = clips.value(clip);
        const std::vector<double> probed = videofixtures::ffprobeFrameTimes(path);
        QVERIFY(!probed.empty());

        // The frames the options name, in strip order.
        std::vector<Row> expected;
        // Counts the frames inside the range, not those of the file, so the step starts at the
        // first frame in range: from 13 by 3 gives 13, 16, 19.
        int inRange = 0;
        for (size_t n = 0; n < probed.size(); ++n) {
            const double t = probed[n];
            // A trailing f marks a frame number; without it the value is in seconds. Either way
            // the start itself belongs to the range.
            if (!from.isEmpty() && (from.endsWith('f') ? n < from.chopped(1).toULongLong() : t < from.toDouble()))
                continue;
            // The two kinds of end differ: a frame number is included, a time is not. With 40f
            // frame 40 is still taken, while a frame exactly at an end time is left out.
            if (!to.isEmpty() && (to.endsWith('f') ? n > to.chopped(1).toULongLong() : t >= to.toDouble()))
                break;
            if (inRange++ % step == 0)
                expected.push_back({static_cast<long long>(n), t});
        }
        // Reversed after the step has picked its frames. The other way round, the count would
        // start at the last frame and could pick different ones.
        if (options.contains("invert"))
            std::reverse(expected.begin(), expected.end());

        QStringList arguments = options + QStringList{"-q", "--overwrite", "--step", QString::number(step)};
        // An empty value leaves the option out altogether, so the program's own default range is
        // tested too.
        if (!from.isEmpty())
            arguments << "--from" << from;
        if (!to.isEmpty())
            arguments << "--to" << to;
        const QString image = dir.filePath("strip.png");
        const QString csv = dir.filePath("strip.csv");
        arguments << "--times" << csv << "-o" << image << path;
        QProcess cli;
        cli.start(QStringLiteral(VARNEL_CLI), arguments);
        QVERIFY(cli.waitForFinished(60000));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());

        const std::string written = readAll(csv);
        const std::vector<Row> rows = parseCsv(written);
        // Checked before the loop, which uses one index for both lists.
        QCOMPARE(rows.size(), expected.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i].frame, expected[i].frame);
            // The table holds times as rounded decimals, so they are compared within a microsecond
            // instead of exactly.
            QVERIFY2(std::fabs(rows[i].time - expected[i].time) < 1e-6,
                     qPrintable(QStringLiteral("band %1: %2, ffprobe %3").arg(i).arg(rows[i].time).arg(expected[i].time)));
        }
        // The PNG carries the same table.
        const std::string png = readAll(image);
        // Compared with the CSV file as text, byte for byte, so the embedded table must match in
        // layout as well as in values.
        QCOMPARE(readPngBandTimes(std::vector<std::uint8_t>(png.begin(), png.end())), written);
    }

    // A band table of any length: a PNG opens with Pillow's default limits (when Debian's Pillow
    // is here) and its table is read back by Varnel's reader and the README's, written whole or
    // while the strip is made; a TIFF carries it too.
    void longTablesStayReadable_data()
    {
        QTest::addColumn<int>("bands");
        QTest::addColumn<bool>("streamed");
        QTest::newRow("short, whole") << 50 << false;
        QTest::newRow("long, whole") << 40000 << false;
        QTest::newRow("long, streamed") << 40000 << true;
    }
    void longTablesStayReadable()
    {
        QFETCH(int, bands);
        QFETCH(bool, streamed);
        // Camera bands, clock times: about 30 bytes of table per band.
        BandTimes times;
        for (int band = 0; band < bands; ++band)
            times.add(BandOrigin{band, 1.8e9 + band * 0.0333, false, true}, 1, false);
        const std::string csv = times.csv();
        // Makes sure the rows test what their names say: the table of 50 bands must stay within
        // pngLargestTextTable and the one of 40000 must exceed it.
        QCOMPARE(csv.size() > pngLargestTextTable, bands > 1000);
        // One picture row per band, so the picture's height agrees with the table.
        const cv::Mat picture(bands, 3, CV_8UC3, cv::Scalar(40, 80, 120));
        for (const char* name : {"long.png", "long.tif"}) {
            const QString path = dir.filePath(name);
            // The data rows use the same names. Removing the old file ensures that what is read
            // below was written by this row.
            QFile::remove(path);
            const StripFormat format = *stripFormatForPath(path);
            if (streamed) {
                StripStream stream(path, format, true, bands);
                QCOMPARE(stream.write(picture).message(), QString());
                // When streaming, the table is handed over at the end, after the pixels. The whole
                // picture below gets it in the same call.
                QCOMPARE(stream.finish(csv).message(), QString());
            } else {
                // An empty message means success. Comparing the message itself puts the reason
                // into the test log when writing fails.
                QCOMPARE(writePicture(picture, path, format, true, {}, csv).message(), QString());
            }
            const std::string bytes = readAll(path);
            if (format == StripFormat::Tiff) {
                TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
                QVERIFY(tiff);
                // libtiff sets this pointer to memory owned by the open file, so the text is
                // copied into a std::string before TIFFClose.
                char* description = nullptr;
                QVERIFY(TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description) == 1);
                QCOMPARE(std::string(description), csv);
                TIFFClose(tiff);
                // The checks below concern PNG only.
                continue;
            }
            QCOMPARE(readPngBandTimes(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), csv);
            QProcess pillow;
            // The script exits with 3 only if Pillow cannot be imported. Calling load() matters
            // because open() alone reads just the header and would not decode the pixels.
            pillow.start("/usr/bin/python3", {"-c", "import sys\ntry:\n from PIL import Image\nexcept ImportError:\n sys.exit(3)\n"
                                                    "image = Image.open(sys.argv[1]); image.load(); print(image.size)",
                                              path});
            QVERIFY(pillow.waitForFinished(60000));
            // Status 3 skips the check. Any other status but 0 is a failure, and Pillow's error
            // goes into the log.
            if (pillow.exitCode() != 3)
                QVERIFY2(pillow.exitCode() == 0, pillow.readAllStandardError().constData());
            // The README's own reader.
            QFile readme(QStringLiteral(VARNEL_SOURCE_DIR "/README.md"));
            QVERIFY(readme.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(readme.readAll());
            const int start = text.indexOf("import struct, zlib");
            QVERIFY(start > 0);
            // Takes the code from its import line up to the closing fence, so the README's example
            // is run exactly as printed. It has to define band_times and begin with that import.
            const QString reader = text.mid(start, text.indexOf("```", start) - start);
            QProcess python;
            // Written with sys.stdout.write, since print would add a newline and the exact
            // comparison below would fail.
            python.start("/usr/bin/python3", {"-c", reader + "\nimport sys\nsys.stdout.write(band_times(sys.argv[1]))", path});
            QVERIFY(python.waitForFinished(60000));
            QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
            QCOMPARE(python.readAllStandardOutput().toStdString(), csv);
        }
    }

    // Under a locale that writes decimal commas, tables are still written with a point (and the
    // strip's own table stays readable).
    void tablesUseAPointWhateverTheLocale()
    {
        const QString locales = dir.filePath("locales");
        QDir().mkpath(locales);
        QProcess localedef;
        // Builds the German locale in the temporary folder, so the test does not depend on which
        // locales the system has installed.
        localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", locales + "/de_DE.UTF-8"});
        QVERIFY(localedef.waitForFinished(60000));
        // Looks for the result instead of the exit code, because localedef can report mere
        // warnings with a status other than 0.
        QVERIFY2(QFileInfo::exists(locales + "/de_DE.UTF-8"), localedef.readAllStandardError().constData());
        QProcessEnvironment german = QProcessEnvironment::systemEnvironment();
        // LOCPATH leads the C library to the new folder, and LC_ALL overrides the other locale
        // variables. Both are set for the child process alone; this process keeps its own locale.
        german.insert("LOCPATH", locales);
        german.insert("LC_ALL", "de_DE.UTF-8");
        const ProgramRun run = runCli({"-q", "--overwrite", "--times", "de.csv", "-o", "de.png", clips.value("constant rate")},
                                      dir.path(), german);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QByteArray table = fixtures::bytesOf(dir.filePath("de.csv"));
        // Band 1 is frame 1, at 1/25 s. The newline in front ties the match to the start of a
        // line, so it cannot be the tail of a longer one.
        QVERIFY2(table.contains("\n1,1,0.040000\n"), table.left(200).constData());
        QVERIFY(!table.contains("0,04"));
        QCOMPARE(parseCsv(table.toStdString()).size(), size_t(60));
    }

    // A table whose folder cannot be had is said before anything is decoded; one whose folder is
    // missing has it made.
    void timesFolderIsMadeOrSaidFirst()
    {
        const QString image = dir.filePath("kept.png");
        QFile::remove(image);
        // source.mkv is a regular file, so no folder can exist under that name. The run has to
        // fail, and the missing image shows that it failed before writing any output.
        ProgramRun run = runCli({"-q", "--times", dir.filePath("source.mkv/t.csv"), "-o", image, clips.value("constant rate")},
                                dir.path());
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.startsWith("Cannot write ") && run.err.contains("is not a folder"), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(image));
        // The same image path again, now with three folder levels that do not exist yet. This time
        // both the table and the image must appear.
        run = runCli({"-q", "--times", dir.filePath("made/for/it/t.csv"), "-o", image, clips.value("constant rate")}, dir.path());
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(parseCsv(fixtures::bytesOf(dir.filePath("made/for/it/t.csv")).toStdString()).size(), size_t(60));
        QVERIFY(QFileInfo::exists(image));
    }

    // --ruler: a scale beside the strip, as wide as its labels; the strip itself is untouched.
    void rulerAddsAScaleBesideTheStrip()
    {
        const QString plain = dir.filePath("plain.png"), ruled = dir.filePath("ruled.png");
        // Two runs that differ in --ruler alone, so any difference between the pictures comes from
        // the ruler.
        for (const auto& [output, extra] : {std::pair{plain, QStringList()}, std::pair{ruled, QStringList{"--ruler"}}}) {
            QProcess cli;
            cli.start(QStringLiteral(VARNEL_CLI), extra + QStringList{"-q", "--overwrite", "--width", "4", "-o", output,
                                                                        clips.value("constant rate")});
            QVERIFY(cli.waitForFinished(60000));
            QCOMPARE(cli.exitCode(), 0);
        }
        const cv::Mat a = cv::imread(plain.toStdString()), b = cv::imread(ruled.toStdString());
        QCOMPARE(b.rows, a.rows);
        // The ruler adds to the width only, and by more than 40 pixels, the room its labels need.
        QVERIFY(b.cols > a.cols + 40);
        // The strip is the rightmost a.cols columns of the ruled picture. PNG is lossless, so they
        // must match exactly.
        QCOMPARE(cv::norm(b.colRange(b.cols - a.cols, b.cols), a, cv::NORM_INF), 0.0);
        QVERIFY(cv::norm(b.colRange(0, b.cols - a.cols), cv::NORM_INF) > 0); // labels were drawn
    }

    // Marks on a time scale: in order, never closer than asked, in the unit the zoom calls for.
    void ticksFollowTheZoom_data()
    {
        QTest::addColumn<double>("pixelsPerLine");
        QTest::addColumn<QString>("firstLabel");
        QTest::addColumn<QString>("secondLabel");
        // 3,000 one-row bands at 25 frames a second: 2 minutes.
        QTest::newRow("zoomed in: frames") << 40.0 << "0" << "2";
        // 60 pixels are 60 bands, or 2.4 s; the marks go to the next larger step, 5 s, which is
        // 125 pixels.
        QTest::newRow("100 %: seconds") << 1.0 << "0:00" << "0:05";
        // 60 pixels are 1200 bands, or 48 s, so the step becomes a full minute.
        QTest::newRow("zoomed out: minutes") << 0.05 << "0:00" << "1:00";
    }
    void ticksFollowTheZoom()
    {
        QFETCH(double, pixelsPerLine);
        QFETCH(QString, firstLabel);
        QFETCH(QString, secondLabel);
        BandTimes times;
        for (int n = 0; n < 3000; ++n)
            times.add(BandOrigin{n, n / 25.0, false, false}, 1, false);
        const double spacing = 60;
        const std::vector<TimeTick> ticks = timeTicks(times, 0, 3000, pixelsPerLine, spacing);
        QVERIFY(ticks.size() >= 2);
        QCOMPARE(ticks[0].label, firstLabel);
        QCOMPARE(ticks[1].label, secondLabel);
        // Offsets are in strip lines, so the zoom turns their distance into pixels before it is
        // compared with the spacing.
        for (size_t i = 1; i < ticks.size(); ++i)
            QVERIFY((ticks[i].offset - ticks[i - 1].offset) * pixelsPerLine >= spacing);
    }

    // At any zoom, in file time or race time, the labels are whole steps one after another
    // (0:00.0, 0:00.5, 0:01.0, …, never a step left out between two marks), and race time labels
    // its start.
    void labelsAreWholeStepsAtAnyZoom_data()
    {
        QTest::addColumn<double>("pixelsPerLine");
        QTest::addColumn<bool>("race");
        for (const double zoom : {0.23, 0.37, 0.61, 0.9, 1.7, 3.1})
            for (const bool race : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1%2").arg(zoom).arg(race ? ", race" : ""))) << zoom << race;
    }
    void labelsAreWholeStepsAtAnyZoom()
    {
        QFETCH(double, pixelsPerLine);
        QFETCH(bool, race);
        BandTimes times;
        for (int n = 0; n < 2500; ++n) // 100 s at 25 frames a second, one row each
            times.add(BandOrigin{n, n / 25.0, false, false}, 1, false);
        // Race time starts at 2.345 s, between frame 58 at 2.32 s and frame 59 at 2.36 s. The zero
        // mark thus falls on no frame's own time, and labels before it are negative.
        if (race)
            times.setZero(2.345);
        const std::vector<TimeTick> ticks = timeTicks(times, 0, 2500, pixelsPerLine, 30);
        QVERIFY(ticks.size() >= 3);
        // "-m:ss.fff" as seconds.
        const auto secondsOf = [](QString label) {
            // The sign is taken off before the split. In "-0:05" the minutes part would otherwise
            // read as minus zero and the result would be +5.
            const bool negative = label.startsWith('-');
            label.remove('-');
            const QStringList parts = label.split(':');
            const double value = parts.value(0).toDouble() * 60 + parts.value(1).toDouble();
            return negative ? -value : value;
        };
        // The first two labels set the step, and every later label is measured against it.
        const double step = secondsOf(ticks[1].label) - secondsOf(ticks[0].label);
        QVERIFY(step > 0);
        bool zeroLabelled = false;
        for (size_t k = 0; k < ticks.size(); ++k) {
            const double at = secondsOf(ticks[k].label);
            // Label k must lie exactly k steps after the first, so one skipped step or one rounded
            // label fails here.
            QVERIFY2(std::fabs(at - secondsOf(ticks[0].label) - k * step) < 1e-6, qPrintable(ticks[k].label));
            // std::remainder measures the distance to the nearest multiple. A value just below a
            // multiple gives nearly 0, where fmod would give nearly a whole step.
            QVERIFY2(std::fabs(std::remainder(at, step)) < 1e-6, qPrintable(ticks[k].label));
            zeroLabelled = zeroLabelled || std::fabs(at) < 1e-9;
        }
        QVERIFY(zeroLabelled);
    }

    // Copy Time takes a clock time whole, with its date and UTC offset: a night's recording
    // crosses midnight.
    void copyTimeKeepsTheDate()
    {
        MainWindow window;
        window.resize(800, 600);
        window.show();
        // Local time half a second before midnight, as seconds since the epoch. Bands follow one
        // second apart, so band 1 falls on the next day.
        const double taken = QDateTime(QDate(2026, 12, 15), QTime(23, 59, 59, 512)).toMSecsSinceEpoch() / 1000.0;
        fixtures::recordClockBands(*window.document(), 4, cv::Size(40, 30), taken, false, 2);
        // Four bands of two rows each make eight.
        QVERIFY(waitUntil([&] { return window.document()->image().rows == 8; }));
        auto* view = window.findChild<StripImageWidget*>(QStringLiteral("w_strip"));
        view->zoomTo(4.0, QPoint(0, 0));
        QApplication::processEvents();
        // Row 2.5 lies in band 1, which covers rows 2 and 3.
        const QPointF overBand1 = view->toWidget(QPointF(5, 2.5));
        // Built with the machine's own UTC offset at that moment, so the test holds in any time
        // zone. The seconds are rounded to milliseconds, because a double cannot hold .512 exactly
        // at this size and cutting it off could lose one.
        const QString expected = QDateTime::fromMSecsSinceEpoch(std::llround((taken + 1) * 1000)).toOffsetFromUtc(
                                                                    QDateTime::fromMSecsSinceEpoch(std::llround((taken + 1) * 1000)).offsetFromUtc())
                                     .toString(Qt::ISODateWithMs);
        QCOMPARE(view->timeAt(overBand1), expected);
        QVERIFY(view->timeAt(overBand1).startsWith("2026-12-16T00:00:00.512"));
    }

    // Marker labels keep to the part of the strip in view, and close markers' labels do not
    // cover each other.
    void markerLabelsStayInViewApart()
    {
        MainWindow window;
        window.resize(800, 600);
        window.show();
        window.findChild<QComboBox*>("cb_slice_direction")->setCurrentIndex(1);
        // Frames 120 high at zoom 8 make a strip 960 pixels high in a window of 600, so part of it
        // has to be scrolled out of view.
        fixtures::recordClockBands(*window.document(), 60, cv::Size(40, 120), 1.8e9, true, 2);
        QVERIFY(waitUntil([&] { return window.document()->times().count() == 60; }));
        auto* view = window.findChild<StripImageWidget*>(QStringLiteral("w_strip"));
        view->zoomTo(8.0, QPoint(0, 0));
        auto* scroll = window.findChild<QScrollArea*>("scroll_image");
        // The scroll range only exists once the layout has taken in the new zoom. Set earlier, the
        // bar would stay at 0 and the top of the strip would remain in view.
        QVERIFY(waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QApplication::processEvents();
        // Columns 20, 22 and 24 belong to bands 10, 11 and 12. At zoom 8 the markers are just 16
        // pixels apart, which forces their labels to make room for each other.
        for (const double column : {20.5, 22.5, 24.5})
            QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, view->toWidget(QPointF(column, 100)).toPoint());
        QCOMPARE(view->markerLabels().size(), 3);
        const std::vector<QRect> boxes = view->markerLabelBoxes();
        QCOMPARE(boxes.size(), size_t(3));
        // The part of the view that the scroll area does not clip, in the view's own coordinates
        // like the label boxes.
        const QRect visible = view->visibleRegion().boundingRect();
        for (size_t i = 0; i < boxes.size(); ++i) {
            QVERIFY2(visible.contains(boxes[i]), qPrintable(QStringLiteral("label %1 is out of view").arg(i)));
            // Compares each pair of labels once.
            for (size_t j = 0; j < i; ++j)
                QVERIFY2(!boxes[i].intersects(boxes[j]), qPrintable(QStringLiteral("labels %1 and %2 overlap").arg(j).arg(i)));
        }
    }

    // The window: the readout under the pointer, markers, the ruler, and times that stay in step
    // with the pixels through Clear Image and a new run.
    void windowReadoutMarkersAndRuler()
    {
        MainWindow window;
        window.resize(1000, 700);
        window.show();
        // The variable rate matters here: times worked out from a frame count and a fixed rate
        // would not match ffprobe's.
        QVERIFY(openAndWait(window, clips.value("variable rate")));
        window.findChild<QSpinBox*>("sb_slice_width")->setValue(3);
        auto* start = window.findChild<QPushButton*>("b_start");
        start->click();
        // The run counts as finished when the start button is enabled again.
        QVERIFY(waitUntil([&] { return start->isEnabled(); }, 30000));
        // A reference into the document, not a copy. The checks after Clear Image and after the
        // second run read the current table through it.
        const BandTimes& times = window.document()->times();
        const std::vector<double> probed = videofixtures::ffprobeFrameTimes(clips.value("variable rate"));
        QCOMPARE(times.count(), static_cast<long long>(probed.size()));
        QCOMPARE(window.document()->image().rows, 3 * static_cast<int>(probed.size()));

        auto* view = window.findChild<StripImageWidget*>(QStringLiteral("w_strip"));
        view->zoomTo(4.0, QPoint(0, 0));
        QApplication::processEvents();
        // Band 7 covers strip rows 21 to 23: its frame is 7, at ffprobe's time.
        const QPoint overBand7 = view->toWidget(QPointF(10, 22.5)).toPoint();
        // Moving the pointer is what updates the tooltip, so this has to come before the readout
        // is checked.
        QTest::mouseMove(view, overBand7);
        QCOMPARE(view->toolTip(), QStringLiteral("frame 7 \u00b7 %1").arg(BandTimes::timeText(probed[7], false)));
        QCOMPARE(view->timeAt(overBand7), BandTimes::timeText(probed[7], false));

        QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, overBand7);
        // Row 43 is the middle of band 14, which covers rows 42 to 44.
        QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, view->toWidget(QPointF(10, 14 * 3 + 1)).toPoint());
        const QStringList labels = view->markerLabels();
        QCOMPARE(labels.size(), 2);
        // The second marker adds its distance from the first. Frame 7 is at 0.44 s and frame 14 at
        // 0.88 s, so 7 frames last 0.44 s here; at an even 25 a second it would be 0.28 s.
        QCOMPARE(labels[1], QStringLiteral("%1  %2 \u00b7 7 frames")
                                .arg(BandTimes::timeText(probed[14], false), BandTimes::durationText(probed[14] - probed[7])));
        QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, overBand7); // a second click takes it away
        // With the first marker gone there is nothing to measure from, so the other label shrinks
        // to its time.
        QCOMPARE(view->markerLabels(), QStringList{BandTimes::timeText(probed[14], false)});
        window.findChild<QAction*>("a_clear_markers")->trigger();
        QVERIFY(view->markerLabels().isEmpty());

        auto* ruler = window.findChild<TimeRulerWidget*>("w_time_ruler");
        QVERIFY(ruler && ruler->isVisible());
        // Paints at once instead of waiting for the event loop, so the ruler has been drawn before
        // its labels are read.
        ruler->repaint();
        QVERIFY(!ruler->shownLabels().isEmpty());

        // Save Times writes the table shown.
        const QString csv = dir.filePath("window.csv");
        // The answer has to be arranged before the action opens the dialog.
        answerNextFileDialog(csv);
        window.findChild<QAction*>("a_save_times")->trigger();
        // The file may exist before it is complete, so the end of the saving is awaited as well.
        QVERIFY(waitUntil([&] { return !window.isSaving() && QFileInfo::exists(csv); }));
        QCOMPARE(readAll(csv), times.csv());

        // Clear Image empties the table with the strip; a new run starts it afresh.
        window.findChild<QPushButton*>("b_clear")->click();
        closeMessageBoxes();
        QVERIFY(waitUntil([&] { return window.document()->isEmpty(); }));
        // The table must empty together with the pixels; otherwise the bands of the next run would
        // be matched with old times.
        QCOMPARE(times.count(), 0LL);
        window.findChild<QComboBox*>("cb_slice_append_side")->setCurrentIndex(1);
        start->click();
        QVERIFY(waitUntil([&] { return start->isEnabled(); }, 30000));
        QCOMPARE(times.count(), static_cast<long long>(probed.size()));
        // Frames count from 0, so the last one is the number of frames less one. The equal count
        // above shows that nothing of the first run was left in the table.
        QCOMPARE(times.origin(0).frame, static_cast<long long>(probed.size()) - 1); // invert: the last frame first
    }
};

QTEST_MAIN(TimesTest)
#include "test_times.moc"
