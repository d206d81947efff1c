// varnel-cli makes the window's strip, pixel for pixel; batches, usage errors and Ctrl-C.
#include "form/mainwindow.h"
#include "output/stripwriter.h"
#include "smalldisk.h"
#include "controllers/stripdocument.h"
#include "view/stripimagewidget.h"
#include "testsupport.h"
#include "videofixtures.h"

#include <QComboBox>
#include <QDirIterator>
#include <QProcess>
#include <QPushButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSpinBox>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <csignal>
#include <map>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using Run = ProgramRun;



using fixtures::readRgb;

using fixtures::samePixels;

// The environment with the user's cache folder (where strips past the memory limit go) at `folder`.
QProcessEnvironment withCacheAt(const QString& folder)
{
    // Only this one variable is replaced; the rest of the caller's environment is passed on, so
    // the program still finds its libraries and tools as usual.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder);
    return environment;
}
} // namespace

// The tests start the built program as a separate process and judge it from outside: exit code,
// the two output streams and the files left in its working folder. What is compared with the
// window is made in this process by windowStrip. Qt Test calls a slot ending in _data first and
// then runs the slot of the same name once for each row it added. The folder dir lives as long as
// the object, so the clips put in it serve several tests; the outputs go to folders from
// freshFolder.
class CliTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // An absolute path, set once in initTestCase, so it works from any working folder a run is
    // given. Tests that need the clip under other names copy or link it and leave this file as it
    // is, since later tests still count on its 40 frames.
    QString video; // 40 frames of 48 x 36, lossless

    // The strip the window makes of `path` with these settings.
    cv::Mat windowStrip(const QString& path, int direction, int position, int width, int side)
    {
        // The window is driven through its widgets, found by object name, so renaming a widget
        // breaks this helper. An empty image stands for a clip that did not open; a caller should
        // check for it before comparing.
        MainWindow window;
        if (!openAndWait(window, path))
            return cv::Mat();
        // The indices follow the order of the combo boxes: direction 0 is rows and 1 is columns,
        // side 0 is standard and 1 is invert. The tests translate the same numbers into option
        // words for the program. QSpinBox silently clamps a value outside its range, so the
        // position and width have to be ones the window accepts.
        window.findChild<QComboBox*>("cb_slice_direction")->setCurrentIndex(direction);
        window.findChild<QSpinBox*>("sb_slice_start_position")->setValue(position);
        window.findChild<QSpinBox*>("sb_slice_width")->setValue(width);
        window.findChild<QComboBox*>("cb_slice_append_side")->setCurrentIndex(side);
        // The start button doubles as the sign that work is over: it is disabled while the strip
        // is made and enabled again afterwards. The wait relies on click() having disabled it
        // before returning, otherwise it would end at once with no strip made.
        auto* start = window.findChild<QPushButton*>("b_start");
        start->click();
        waitUntil([&] { return start->isEnabled(); }, 30000);
        // The window and its document are destroyed on return. Copying a cv::Mat only shares the
        // pixels, so clone() gives the caller pixels of its own.
        return window.document()->image().clone();
    }
    // The leading :: picks the shared helper; without it the name would find this member, which
    // takes one argument. The same name can be asked for once per data row: the tests rely on
    // getting an empty folder each time.
    QString freshFolder(const QString& name) { return ::freshFolder(dir, name); }

private Q_SLOTS:
    // Qt Test runs this once before the first test, and a failure here stops the whole run, so no
    // test has to check that the clip exists.
    void initTestCase()
    {
        initTestResources();
        QVERIFY(dir.isValid());
        video = dir.filePath("clip.avi");
        fixtures::writeVideo(video, 40, cv::Size(48, 36));
    }

    void stripIsTheWindowsStrip_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("width");
        // The two rows "cut at the edge" ask for more than the frame has left: from row 34 of 36
        // only rows 34 and 35 remain of the five, and from column 46 of 48 only columns 46 and 47
        // of the four. Program and window must cut such a band alike.
        QTest::newRow("rows, standard, one row") << 0 << 0 << 0 << 1;
        QTest::newRow("rows, invert, three rows") << 0 << 1 << 10 << 3;
        QTest::newRow("rows, cut at the edge") << 0 << 0 << 34 << 5;
        QTest::newRow("columns, standard, two columns") << 1 << 0 << 20 << 2;
        QTest::newRow("columns, invert, cut at the edge") << 1 << 1 << 46 << 4;
    }
    void stripIsTheWindowsStrip()
    {
        QFETCH(int, direction);
        QFETCH(int, side);
        QFETCH(int, position);
        QFETCH(int, width);
        // The window's strip is the reference, so this test says the two agree, not that either is
        // right on its own. The check for an empty image keeps a failed opening from being
        // reported as a difference in pixels.
        const cv::Mat expected = windowStrip(video, direction, position, width, side);
        QVERIFY(!expected.empty());
        const QString folder = freshFolder("table");
        const Run run = runCli({"--direction", direction == 0 ? "rows" : "columns", "--side",
                                side == 0 ? "standard" : "invert", "--position", QString::number(position), "--width",
                                QString::number(width), "-o", "strip.png", video},
                               folder);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(samePixels(readRgb(folder + "/strip.png"), expected));
        // The size is given as columns by rows. With one row from each of 40 frames 48 pixels
        // wide, the line reads "strip.png: 48x40 pixels from 40 frames".
        QVERIFY(run.out.contains(QStringLiteral("strip.png: %1x%2 pixels from 40 frames").arg(expected.cols).arg(expected.rows)));
    }

    // Ranges and steps take exactly the frames they name: frame k's rows carry k in blue and green.
    void rangesAndSteps_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QVector<int>>("frames");
        // The frames run from 0 to 39, so a step of 7 ends at 35; 42 would be past the end.
        QTest::newRow("every 7th") << QStringList{"--step", "7"} << QVector<int>{0, 7, 14, 21, 28, 35};
        // An end given in frames is included, so 9f takes frame 9 as well. An end given as a time
        // is not: a frame that starts exactly then is left out.
        QTest::newRow("frames 5 to 9") << QStringList{"--from", "5f", "--to", "9f"} << QVector<int>{5, 6, 7, 8, 9};
        QTest::newRow("frames 30 on, every 4th") << QStringList{"--from", "30f", "--step", "4"} << QVector<int>{30, 34, 38};
        // 25 frames a second: 0.4 s is frame 10; the last frame before 0.6 s is frame 14.
        QTest::newRow("seconds") << QStringList{"--from", "0.4", "--to", "0.6"} << QVector<int>{10, 11, 12, 13, 14};
        // At 25 frames a second 1.5 s is 37.5 frames, so the first frame not before it is 38, at
        // 1.52 s. The end at 2 s would be frame 50, past the clip, so the range simply stops at
        // the last frame, 39.
        QTest::newRow("seconds with s") << QStringList{"--from", "1.5s", "--to", "2s"} << QVector<int>{38, 39};
        // Minutes and hours are both accepted in clock form. 1.44 s times 25 is exactly frame 36,
        // which is included; 1.5 s is 37.5 frames, so 37 is the last one before it.
        QTest::newRow("clock time") << QStringList{"--from", "00:01.44", "--to", "0:00:01.5"} << QVector<int>{36, 37};
    }
    void rangesAndSteps()
    {
        QFETCH(QStringList, options);
        QFETCH(QVector<int>, frames);
        const QString folder = freshFolder("ranges");
        QCOMPARE(runCli(options + QStringList{"-o", "r.png", video}, folder).exitCode, 0);
        const cv::Mat strip = readRgb(folder + "/r.png");
        QVector<int> got;
        // With no --width a frame gives one row, so row n of the strip is the n-th frame taken.
        // The first pixel of the row is enough for frameOf to tell which frame it was; a frame
        // missing, doubled or out of order changes the list.
        for (int row = 0; row < strip.rows; ++row)
            got << fixtures::frameOf(strip.at<cv::Vec3b>(row, 0));
        QCOMPARE(got, frames);
    }

    void batchWithGoodAndBadInputs()
    {
        const QString folder = freshFolder("batch");
        const QString second = dir.filePath("second.avi");
        // The second clip differs in size and length, so strips mixed up between two jobs would
        // show: its strip must be 30 pixels wide and, with 12 frames, 12 rows tall.
        fixtures::writeVideo(second, 12, cv::Size(30, 20));
        QFile text(dir.filePath("notes.mp4"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a video");
        // Closing writes the text to disk; while it sits in QFile's buffer the program would find
        // an empty file and could give another reason.
        text.close();
        const Run run = runCli({"-j", "2", "-o", folder + "/{name}.png", video, text.fileName(), second,
                                dir.filePath("missing.mkv")},
                               folder);
        // One input that fails is enough for status 1, though the good ones are converted all the
        // same. Status 2 is kept for runs refused as a whole.
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(filesIn(folder), (QStringList{"clip.png", "second.png"}));
        QVERIFY(samePixels(readRgb(folder + "/clip.png"), windowStrip(video, 0, 0, 1, 0)));
        QCOMPARE(readRgb(folder + "/second.png").size(), cv::Size(30, 12));
        // With two jobs at once the order of the messages is not fixed, so each is looked for
        // anywhere in the output. The count of line ends below then shows that these two lines are
        // all there is.
        QVERIFY(run.err.contains("notes.mp4: the file cannot be read as a video (Invalid data found when processing input)"));
        QVERIFY(run.err.contains("missing.mkv: the file cannot be read as a video (No such file or directory)"));
        QCOMPARE(run.err.count(QLatin1Char('\n')), 2);
    }

    void positionOutsideTheFrameFailsThatFile()
    {
        const QString folder = freshFolder("outside");
        // The rows of a 36-row frame are 0 to 35, so 36 is the first position outside it.
        const Run run = runCli({"--position", "36", video}, folder);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.err.contains("position 36 is outside the 48x36 frame"));
        QVERIFY(filesIn(folder).isEmpty());
    }

    // Each usage error's words are checked in process (test_clioptions); here, that the program
    // stops at one with status 2 before writing anything, those found only on reading the files too.
    void usageErrorsWriteNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // "V" stands for a copy of the clip; the test body adds ".avi" to it. An option or a
        // pattern in these rows must not begin with a capital V or it would be changed too.
        QTest::newRow("bad direction") << QStringList{"--direction", "diagonal", "V"};
        QTest::newRow("no input") << QStringList{};
        // Both inputs have the name V, so {name}.png gives V.png twice.
        QTest::newRow("two inputs, one output") << QStringList{"-o", "{name}.png", "V", "other/V"};
        QTest::newRow("memory limit below one band") << QStringList{"--memory-limit", "100", "V"}; // a row is 144 bytes
        QTest::newRow("--recover with --times") << QStringList{"--recover", "--times", "t.csv"};
        // A band of 4 rows takes 4 x 144 = 576 bytes. The limit of 1,024 bytes has room for one
        // such band but not for the 1,152 bytes that two jobs need, so the limit has to be checked
        // against the number of jobs as well.
        QTest::newRow("memory limit below a band each") << QStringList{"--memory-limit", "1K", "-j", "2", "--width", "4", "-o", "{dir}/{name}.png", "V", "other/V"};
    }
    void usageErrorsWriteNothing()
    {
        QFETCH(QStringList, arguments);
        const QString folder = freshFolder("usage");
        QDir(folder).mkdir("other");
        // The inputs are real clips, so a run that went past the usage error would leave a strip
        // behind and be noticed.
        QVERIFY(QFile::copy(video, folder + "/V.avi"));
        QVERIFY(QFile::copy(video, folder + "/other/V.avi"));
        for (QString& argument : arguments)
            if (argument.startsWith("V") || argument.startsWith("other/V"))
                argument += ".avi";
        const Run run = runCli(arguments, folder);
        QCOMPARE(run.exitCode, 2);
        QVERIFY(!run.err.isEmpty());
        // filesIn does not list the folder "other", so V.avi alone means that the working folder
        // is as it was before the run.
        QCOMPARE(filesIn(folder), QStringList{"V.avi"});
    }

    void clashesNameBothInputsAndPatternsTellThemApart()
    {
        const QString folder = freshFolder("patterns");
        QDir(folder).mkdir("other");
        QVERIFY(QFile::copy(video, folder + "/V.avi"));
        // The same bytes under another extension: the clip is still readable as .mkv, and the two
        // names differ only in what {ext} stands for.
        QVERIFY(QFile::copy(video, folder + "/V.mkv"));
        QVERIFY(QFile::copy(video, folder + "/other/V.avi"));
        // With no -o the output is the input's name with .png, so both inputs lead to V.png. The
        // clash is a usage error, found before either is converted.
        Run run = runCli({"V.avi", "V.mkv"}, folder);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.startsWith("V.avi and V.mkv would both be written to V.png"), qPrintable(run.err));
        // {ext} keeps V.avi and V.mkv apart, and {dir} keeps the second V.avi apart from the first
        // by putting its strip in "other".
        run = runCli({"-o", "{dir}/{name}.{ext}.png", "V.avi", "V.mkv", "other/V.avi"}, folder);
        QCOMPARE(run.exitCode, 0);
        for (const char* made : {"V.avi.png", "V.mkv.png", "other/V.avi.png"})
            QCOMPARE(readRgb(folder + "/" + made).rows, 40);
    }

    // A file's last snapshot that cannot be written (a full disk) fails the run, said at its end;
    // the strip itself is written.
    void lastSnapshotThatCannotBeWrittenFailsTheRun()
    {
        // A disk with no free space can only be had by mounting one, which not every machine
        // allows, so the test is skipped with the reason there. The strip goes to an ordinary
        // folder, so only the snapshot runs out of room.
        SmallDisk disk(0);
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.why()));
        const QString folder = freshFolder("snapshot-full");
        const Run run = runCli({"-q", "--snapshot", disk.filePath("live.png"), "-o", "new.png", video}, folder);
        QCOMPARE(run.exitCode, 1);
        // The snapshot's failure has to be the last thing said, hence the comparison with the end
        // of the text after the final line break is trimmed.
        QVERIFY2(run.err.trimmed().endsWith("it is not the strip as it ended."), qPrintable(run.err));
        QCOMPARE(readRgb(folder + "/new.png").rows, 40);
    }

    // An output's folders are made as needed (as on fresh cluster storage); an input whose folder
    // cannot be had fails on its own, said before anything is decoded, and the others are
    // converted. The manifest gives each input its own outcome.
    void outputFoldersAreMadeAndAFailureIsItsInputsOwn()
    {
        const QString folder = freshFolder("folders");
        // Three situations in one run: a/out is there already, b/out has to be made, and c/out
        // cannot be made because the file opened below takes its name. The folder "logs" for the
        // manifest does not exist either.
        for (const char* sub : {"a/out", "b", "c"})
            QVERIFY(QDir().mkpath(folder + "/" + sub));
        QFile blocking(folder + "/c/out");
        QVERIFY(blocking.open(QIODevice::WriteOnly));
        blocking.close();
        for (const char* input : {"a/clip.avi", "b/clip.avi", "c/clip.avi"})
            QVERIFY(QFile::copy(video, folder + "/" + input));
        const Run run = runCli({"-o", "{dir}/out/{name}.png", "--manifest", "logs/m.jsonl", "a/clip.avi", "b/clip.avi",
                                "c/clip.avi"},
                               folder);
        QCOMPARE(run.exitCode, 1);
        // The message names the output as the pattern gave it, relative to the working folder, and
        // the obstacle by its full path. The manifest must carry the same words as the error
        // output, so the string is used for both.
        const QString refusal = QStringLiteral("Cannot write c/out/clip.png: %1/c/out is not a folder.").arg(folder);
        QVERIFY2(run.err.startsWith(refusal), qPrintable(run.err));
        QCOMPARE(readRgb(folder + "/a/out/clip.png").rows, 40);
        QCOMPARE(readRgb(folder + "/b/out/clip.png").rows, 40);
        // The lines are keyed by input, so the test does not depend on the order in which the jobs
        // end. A line that is not JSON yields an empty object and would land under an empty key,
        // making the count wrong.
        std::map<QString, QJsonObject> lines;
        for (const QByteArray& line : fixtures::bytesOf(folder + "/logs/m.jsonl").split('\n'))
            if (!line.isEmpty())
                lines[QJsonDocument::fromJson(line).object().value("input").toString()] = QJsonDocument::fromJson(line).object();
        QCOMPARE(lines.size(), size_t(3));
        QCOMPARE(lines["a/clip.avi"].value("status").toString(), QStringLiteral("written"));
        QCOMPARE(lines["b/clip.avi"].value("status").toString(), QStringLiteral("written"));
        QCOMPARE(lines["c/clip.avi"].value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(lines["c/clip.avi"].value("error").toString(), refusal);
    }

    void existingOutputIsKeptWithoutOverwrite()
    {
        // The clip lies in another folder than the one the run works in, so finding clip.png
        // refused here also shows that the default output goes to the working folder, not beside
        // the input.
        const QString folder = freshFolder("existing");
        QFile existing(folder + "/clip.png");
        QVERIFY(existing.open(QIODevice::WriteOnly));
        // This text is no image, so even a partial rewrite of the file would change what is read
        // back.
        existing.write("keep me");
        existing.close();
        Run run = runCli({video}, folder);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.err.contains("already exists"));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("keep me"));
        existing.close();
        run = runCli({"--overwrite", video}, folder);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(readRgb(folder + "/clip.png").rows, 40);
    }

    void everyFormatIsWritten()
    {
        const QString folder = freshFolder("formats");
        // The format follows the extension whatever its case, which is why two of the names are in
        // capitals.
        for (const char* name : {"a.png", "b.jpg", "c.jpeg", "d.jp2", "e.GIF", "f.tif", "g.TIFF"}) {
            QCOMPARE(runCli({"-o", name, video}, folder).exitCode, 0);
            QVERIFY2(QFileInfo(folder + "/" + name).size() > 0, name);
        }
        // TIFF is lossless: the strip comes back as it was written.
        QVERIFY(samePixels(readRgb(folder + "/f.tif"), readRgb(folder + "/a.png")));
    }

    // --split: consecutive pieces, numbered, that joined are the whole strip, each with its times.
    void splitPiecesJoinIntoTheStrip_data()
    {
        // The pieces are counted in bands, not pixels. With --width 3 the 40 bands make 120 rows
        // and the pieces have 45, 45 and 30; columns are one pixel wide by default, giving 15, 15
        // and 10.
        QTest::addColumn<QStringList>("options");
        QTest::newRow("rows") << QStringList{"--width", "3"};
        QTest::newRow("columns, invert") << QStringList{"--direction", "columns", "--side", "invert"};
    }
    void splitPiecesJoinIntoTheStrip()
    {
        QFETCH(QStringList, options);
        const QString folder = freshFolder("split");
        QCOMPARE(runCli(options + QStringList{"-o", "whole.png", video}, folder).exitCode, 0);
        const Run run = runCli(options + QStringList{"--split", "15", "-o", "piece.png", video}, folder);
        QCOMPARE(run.exitCode, 0);
        // The number goes before the extension, has four digits and starts at 1. The list also
        // shows that no piece.png is written beside the numbered ones.
        QCOMPARE(filesIn(folder), (QStringList{"piece-0001.png", "piece-0002.png", "piece-0003.png", "whole.png"}));
        const bool rows = !options.contains("columns");
        std::vector<cv::Mat> pieces;
        for (const char* name : {"piece-0001.png", "piece-0002.png", "piece-0003.png"})
            pieces.push_back(readRgb(folder + "/" + name));
        QCOMPARE(rows ? pieces[2].rows : pieces[2].cols, 10 * (rows ? 3 : 1)); // 40 bands: 15, 15, 10
        cv::Mat joined;
        if (rows)
            cv::vconcat(pieces, joined);
        else
            cv::hconcat(pieces, joined);
        QVERIFY(samePixels(joined, readRgb(folder + "/whole.png")));
        QFile second(folder + "/piece-0002.png");
        QVERIFY(second.open(QIODevice::ReadOnly));
        const QByteArray bytes = second.readAll();
        // The times are stored inside the PNG itself, and a piece numbers its own bands from 0, so
        // the second piece must begin with band 0 again but name the frame it really came from.
        const std::string times = readPngBandTimes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        // In rows the second piece begins with frame 15. With invert the first piece holds frames
        // 39 down to 25, so the second begins with 40 - 1 - 15 = 24.
        const long long firstFrame = rows ? 15 : 40 - 1 - 15; // invert: the strip starts with the last frame
        // The line break before and the comma after pin the match to whole fields at the start of
        // a line, so frame 15 is not mistaken for 150 and band 0 not for band 10.
        QVERIFY2(times.find("\n0," + std::to_string(firstFrame) + ",") != std::string::npos, times.c_str());
    }

    // --max-length: the smallest step that keeps the strip within it, said in the closing line.
    void maxLengthChoosesTheStep()
    {
        const QString folder = freshFolder("max-length");
        const Run run = runCli({"--max-length", "6", "-o", "m.png", video}, folder);
        QCOMPARE(run.exitCode, 0);
        // Step 6 would still take 7 of the 40 frames (0 to 36), one more than allowed; step 7
        // takes 6 (0 to 35), so 7 is the smallest that fits.
        QVERIFY2(run.out.contains("(--step 7 chosen)"), qPrintable(run.out));
        const cv::Mat strip = readRgb(folder + "/m.png");
        QVector<int> got;
        for (int row = 0; row < strip.rows; ++row)
            got << fixtures::frameOf(strip.at<cv::Vec3b>(row, 0));
        QCOMPARE(got, (QVector<int>{0, 7, 14, 21, 28, 35}));
    }

    // A strip longer than the format can hold is refused before the work, with the formats that can.
    void tooLongForTheFormatIsRefusedFirst_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        // 700 frames at 100 rows each make 70,000 rows. The advice is the format's limit divided
        // by the band, rounded down: 65,500 / 100 and 65,535 / 100 both give 655. %1 is replaced
        // by the clip's path in the test.
        QTest::newRow("JPEG") << "long.jpg" << "JPEG cannot hold the strip of %1: 70,000 rows, at most 65,500; PNG, TIFF or "
                                               "JPEG 2000 can, or with JPEG --split 655 (pieces) or --max-length 655 (fewer frames).";
        QTest::newRow("GIF") << "long.gif" << "GIF cannot hold the strip of %1: 70,000 rows, at most 65,535; PNG, TIFF or "
                                             "JPEG 2000 can, or with GIF --split 655 (pieces) or --max-length 655 (fewer frames).";
    }
    void tooLongForTheFormatIsRefusedFirst()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        const QString tall = dir.filePath("tall.avi");
        // The clip is kept in the shared folder, so the second data row uses the one the first
        // made.
        if (!QFileInfo::exists(tall))
            fixtures::writeVideo(tall, 700, cv::Size(32, 100));
        const QString folder = freshFolder("too-long");
        const Run run = runCli({"--width", "100", "-o", name, tall}, folder);
        QCOMPARE(run.exitCode, 1);
        // The whole error text is compared, so anything said besides the refusal fails the test.
        // The empty output and folder show that it came before any strip was begun.
        QCOMPARE(run.err.trimmed(), message.arg(tall));
        QVERIFY(run.out.isEmpty());
        QVERIFY(filesIn(folder).isEmpty());
        QCOMPARE(runCli({"--width", "100", "-o", "long.tif", tall}, folder).exitCode, 0); // TIFF holds it
        // In pieces the format holds each piece: --split lifts its limit.
        const Run pieces = runCli({"--width", "100", "--split", "600", "-o", name, tall}, folder);
        QCOMPARE(pieces.exitCode, 0);
        const QString base = QFileInfo(name).completeBaseName();
        const QString suffix = QFileInfo(name).suffix();
        // OpenCV reads no GIF: its height is in the header, after "GIF89a" and the width.
        const auto height = [&](const QString& piece) {
            // The other format is read back as an image; for the GIF the ten bytes that hold the
            // signature, the width and the height are enough.
            if (suffix != "gif")
                return fixtures::readRgb(piece).rows;
            QFile file(piece);
            const QByteArray header = file.open(QIODevice::ReadOnly) ? file.read(10) : QByteArray();
            // The height is stored low byte first in bytes 8 and 9: 60,000 is 0xEA60, stored as 60
            // EA, and 0x60 | 0xEA << 8 gives it back. The casts matter because a plain char may be
            // signed, and EA would then turn negative and spoil the sum. A file too short for a
            // header gives -1, which matches no expected height.
            return header.size() == 10 ? static_cast<unsigned char>(header[8]) | static_cast<unsigned char>(header[9]) << 8 : -1;
        };
        // Pieces of 600 bands of 100 rows: 60,000 rows in the first and the remaining 100 bands,
        // 10,000 rows, in the second.
        QCOMPARE(height(folder + "/" + base + "-0001." + suffix), 60000);
        QCOMPARE(height(folder + "/" + base + "-0002." + suffix), 10000);
    }

    // Every byte reaches the disk or the run fails: exit 1, one line, no file, an old one intact.
    void fullDiskFailsTheRun_data()
    {
        // In freeBytes -1 is a mark, not a size: the disk has nothing free, as with 0, but the
        // short clip is used instead of the noise.
        QTest::addColumn<QString>("name");
        QTest::addColumn<long long>("freeBytes");
        QTest::addColumn<bool>("overwrite");
        for (const char* name : {"s.png", "s.jpg", "s.jp2", "s.gif", "s.tif"}) {
            // Smaller than any write buffer: only a checked flush and fsync can tell it did not land.
            QTest::addRow("%s, small, nothing free", name) << name << -1LL << false;
            QTest::addRow("%s, nothing free", name) << name << 0LL << false;
            QTest::addRow("%s, 8 KB free", name) << name << 8192LL << false;
            QTest::addRow("%s, --overwrite, 8 KB free", name) << name << 8192LL << true;
        }
    }
    void fullDiskFailsTheRun()
    {
        QFETCH(QString, name);
        QFETCH(long long, freeBytes);
        QFETCH(bool, overwrite);
        const bool small = freeBytes < 0;
        // The mark -1 becomes 0 here, as a disk cannot have less than nothing free.
        SmallDisk disk(std::max(freeBytes, 0LL));
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.why()));
        const QString noise = dir.filePath("noise.avi");
        // Random pixels hardly compress, so the strip stays large in whatever format it is
        // written: 300 bands of 4 rows, 64 pixels wide, are 230,400 bytes before compression, far
        // above the 8 KB that are free.
        if (!QFile::exists(noise))
            fixtures::writeVideo(noise, 300, cv::Size(64, 48), [](int) {
                cv::Mat frame(48, 64, CV_8UC3);
                cv::randu(frame, 0, 256);
                return frame;
            });
        const QString path = disk.filePath(name);
        QStringList arguments = small ? QStringList{"-o", path, video} : QStringList{"--width", "4", "-o", path, noise};
        if (overwrite) {
            // The old file is written in a block of its own, so that QFile has closed it, and its
            // text is on the disk, before the program runs.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old strip") == 9);
            arguments << "--overwrite";
        }
        const Run run = runCli(arguments, dir.path());
        QCOMPARE(run.exitCode, 1);
        // The text is compared as a whole: the program's one line with the system's reason, and
        // nothing from the image libraries.
        QCOMPARE(run.err, QStringLiteral("Cannot write %1: No space left on device\n").arg(path));
        QCOMPARE(run.out, QString());
        // Listing the disk shows more than the missing output: a temporary file left behind by the
        // failed write would appear here as well.
        QCOMPARE(disk.files(), overwrite ? QStringList{name} : QStringList());
        if (overwrite) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::ReadOnly));
            // With --overwrite the old strip may only go once the new one is complete, so after a
            // failed write its nine bytes must still be there.
            QCOMPARE(old.readAll(), QByteArray("old strip"));
        }
    }

    // Past --memory-limit the strip's older part goes to a scratch file in the cache folder: the
    // strip is the window's, byte for byte, and nothing is left in the folder. Rows growing
    // downward are written to the file as they come instead.
    void memoryLimitKeepsTheStrip_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("side");
        QTest::addColumn<QString>("name");
        // Rows on the standard side grow downward, the one case that needs no scratch file; the
        // other combinations have to keep the strip until the end.
        QTest::newRow("rows, standard, PNG") << 0 << 0 << "s.png";
        QTest::newRow("rows, standard, TIFF") << 0 << 0 << "s.tif";
        QTest::newRow("rows, invert") << 0 << 1 << "s.png";
        QTest::newRow("columns, standard") << 1 << 0 << "s.tif";
        QTest::newRow("columns, invert") << 1 << 1 << "s.jp2";
    }
    void memoryLimitKeepsTheStrip()
    {
        QFETCH(int, direction);
        QFETCH(int, side);
        QFETCH(QString, name);
        const cv::Mat expected = windowStrip(video, direction, 2, 5, side);
        const QString folder = freshFolder("memory-limit");
        // How far the limit reaches: a band of 5 rows is 5 x 48 x 3 = 720 bytes, so two fit in
        // 2,048, and a band of 5 columns is 5 x 36 x 3 = 540 bytes, so three fit. The cache folder
        // is the test's own, so files of other programs cannot disturb the check that it is left
        // empty.
        QTemporaryDir cache;
        // 2 KiB: two or three bands; the other 37 go to the scratch file.
        const Run run = runCli({"--direction", direction == 0 ? "rows" : "columns", "--side", side == 0 ? "standard" : "invert",
                                "--position", "2", "--width", "5", "--memory-limit", "2K", "-o", name, video},
                               folder, withCacheAt(cache.path()));
        QCOMPARE(run.exitCode, 0);
        QVERIFY(samePixels(readRgb(folder + "/" + name), expected));
        // The program makes its own folder, varnel, under the cache folder it is given; its
        // scratch files are looked for there.
        QCOMPARE(filesIn(cache.path() + "/varnel"), QStringList());
    }

    // A cache folder that is full or cannot be made fails that file, with the reason, and writes nothing.
    void cacheFolderThatCannotTakeTheStripFailsTheFile_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("full") << true;
        QTest::newRow("cannot be made") << false;
    }
    void cacheFolderThatCannotTakeTheStripFailsTheFile()
    {
        QFETCH(bool, full);
        const QString folder = freshFolder("cache-folder");
        SmallDisk disk(0);
        // Only the row with the full disk needs the mount, so the other still runs on a machine
        // where mounting is not possible.
        if (full && !disk.isMounted())
            QSKIP(qPrintable(disk.why()));
        // Not full: a file stands where the cache folder's parent should be.
        const QString cache = full ? disk.filePath("cache") : folder + "/not-a-folder/cache";
        // A plain file in the path stops the folder from being made for any user. Taking away
        // write permission would not do, as root may write regardless.
        if (!full) {
            QFile blocker(folder + "/not-a-folder");
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // Invert is what brings the scratch file in: with the default side the rows would go
        // straight to the output and the cache folder would not matter.
        const Run run = runCli({"--side", "invert", "--width", "5", "--memory-limit", "2K", "-o", "s.png", video}, folder,
                               withCacheAt(cache));
        QCOMPARE(run.exitCode, 1);
        const QString why = full ? QStringLiteral("the cache folder %1/varnel is full").arg(cache)
                                 : QStringLiteral("cannot make the cache folder %1/varnel").arg(cache);
        QCOMPARE(run.err, QStringLiteral("Cannot convert %1: %2.\n").arg(video, why));
        // Nothing is written in either case; the one file that may be left is the blocker the test
        // put there itself.
        QCOMPARE(filesIn(folder), full ? QStringList() : QStringList{"not-a-folder"});
    }

    // --recover lists the recordings a crash left, then writes them and removes them.
    void recoverListsAndWritesLeftRecordings()
    {
        // A data folder of its own keeps the test away from recordings the user may really have,
        // which --recover would otherwise list and, with -o, remove.
        QTemporaryDir data;
        const QString folder = freshFolder("recover");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        // With nothing to recover the program says so and still ends with status 0.
        Run run = runCli({"--recover"}, folder, environment);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith("No recording to recover in "), qPrintable(run.out));

        // A recording as a crash leaves it: the log copied while its document still writes it.
        StripDocument recording;
        // The document records in a folder other than the one --recover reads. The copy made below
        // therefore has no document holding it, as after a crash.
        QTemporaryDir live;
        recording.setAutosaveFolder(live.path());
        fixtures::recordClockBands(recording, 30, cv::Size(48, 36), 1.8e9, false, 1);
        // The rows of 30 bands take 30 x 48 x 3 = 4,320 bytes, so a log larger than that is waited
        // for; copying it sooner could miss the last bands.
        QVERIFY(waitUntil([&] { return QFileInfo(recording.recoveryPath()).size() > 30 * 48 * 3; }));
        // The copy keeps the log's file name, because --recover prints the path and {name} takes
        // the strip's name from it.
        const QString left = data.path() + "/varnel/recovery/" + QFileInfo(recording.recoveryPath()).fileName();
        QVERIFY(QDir().mkpath(data.path() + "/varnel/recovery"));
        QVERIFY(QFile::copy(recording.recoveryPath(), left));

        // The log the document still writes, in the folder --recover reads, is said to be in use.
        {
            // This document lives only in this block. It stands for a second Varnel that is
            // recording in the very folder being searched, and its end at the closing brace
            // releases its log.
            StripDocument running;
            running.setAutosaveFolder(data.path() + "/varnel/recovery");
            fixtures::recordClockBands(running, 3, cv::Size(48, 36), 1.8e9, false, 1);
            QVERIFY(!running.recoveryPath().isEmpty());
            // The earlier copy is taken away first, so that the log in use is the only one in the
            // folder. A copy already gone is fine too.
            QVERIFY(QFile::remove(left) || !QFile::exists(left));
            run = runCli({"--recover"}, folder, environment);
            QCOMPARE(run.exitCode, 0);
            QVERIFY2(run.out.contains(": a running Varnel is still recording it") && !run.out.contains("No recording"),
                     qPrintable(run.out));
        }
        QVERIFY(QFile::copy(recording.recoveryPath(), left));
        run = runCli({"--recover"}, folder, environment);
        QCOMPARE(run.exitCode, 0);
        // The pattern covers the whole output, so exactly one recording may be listed and the log
        // of the document that has ended must be gone. The path is escaped because its dots would
        // match any character. The date is matched by its form only, and 30 bands a second apart
        // span 29 s.
        QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(left) + ": recorded [-0-9: ]+, 29 s, 30 bands\n$")
                     .match(run.out).hasMatch(), qPrintable(run.out));
        run = runCli({"--recover", "-o", "{name}.png"}, folder, environment);
        QCOMPARE(run.exitCode, 0);
        const QString written = folder + "/" + QFileInfo(left).completeBaseName() + ".png";
        // The document still holds the strip in memory, so the recovered file is compared with the
        // original pixels. Its log may be removed only after the strip is written, which the next
        // check looks for.
        QVERIFY(samePixels(readRgb(written), recording.image()));
        QVERIFY(!QFile::exists(left));
    }

    // An output that is one of the inputs, under any name, is refused before anything is read.
    void outputThatIsAnInputIsRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("named");
        // --overwrite is given in these rows on purpose: it allows an old output to be replaced,
        // but must not allow an input to be.
        QTest::newRow("its own output") << QStringList{"clip.png", "-o", "clip.png", "--overwrite"} << "-o clip.png";
        // For a.avi the pattern gives a.x.png, which is the second input, so an output has to be
        // compared with all the inputs and not just its own.
        QTest::newRow("another input's output")
            << QStringList{"a.avi", "a.x.png", "-o", "{name}.x.png", "--overwrite"} << "-o a.x.png";
        // The names differ but both lead to the same file, so comparing paths would not notice it;
        // the files themselves have to be compared.
        QTest::newRow("a hard link to the input") << QStringList{"clip.png", "-o", "link.png", "--overwrite"}
                                                  << "-o link.png";
        QTest::newRow("the manifest") << QStringList{"a.avi", "-q", "--manifest", "a.avi", "-o", "k.png"} << "--manifest a.avi";
        QTest::newRow("the manifest over a link") << QStringList{"clip.png", "--manifest", "link.png", "-o", "k.png"}
                                                  << "--manifest link.png";
    }
    void outputThatIsAnInputIsRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        const QString folder = freshFolder("input-output");
        // The clip is copied even under .png names. That does no harm, as the run has to be
        // refused before a file's content plays a part.
        for (const char* name : {"clip.png", "a.avi", "a.x.png"})
            QVERIFY(QFile::copy(video, folder + "/" + name));
        // The system call is used because QFile::link makes a symbolic link on Unix, which is
        // another case than a second name for the same file.
        QVERIFY(::link(QFile::encodeName(folder + "/clip.png").constData(),
                       QFile::encodeName(folder + "/link.png").constData()) == 0);
        const Run run = runCli(arguments, folder);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.startsWith(QStringLiteral("%1 is the input").arg(named)), qPrintable(run.err));
        QFile original(video);
        QVERIFY(original.open(QIODevice::ReadOnly));
        for (const char* name : {"clip.png", "a.avi", "a.x.png"}) {
            QFile kept(folder + "/" + name);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            // The inputs must still be as long as the clip they were copied from; one opened for
            // writing would have been cut to nothing.
            QCOMPARE(kept.size(), original.size());
        }
    }

    // A file already where a snapshot or a table would go is kept, as -o's is, unless
    // --overwrite; nothing is converted.
    void existingSideOutputsAreKept_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("kept");
        QTest::newRow("snapshot") << QStringList{"--snapshot", "precious.png", "-o", "new.png"} << "precious.png";
        QTest::newRow("times") << QStringList{"--times", "precious.csv", "-o", "new.png"} << "precious.csv";
    }
    void existingSideOutputsAreKept()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, kept);
        const QString folder = freshFolder("side-outputs");
        QFile existing(folder + "/" + kept);
        // Both the opening and the five bytes are checked, and the file is closed before the run
        // so that the program finds the text on disk.
        QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("keep\n") == 5);
        existing.close();
        ProgramRun run = runCli(arguments + QStringList{video}, folder);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(kept + " already exists; --overwrite replaces it."), qPrintable(run.err));
        QCOMPARE(fixtures::bytesOf(folder + "/" + kept), QByteArray("keep\n"));
        // new.png itself was free to be written. That it is missing shows that the side output was
        // checked before the conversion, not after it.
        QVERIFY(!QFileInfo::exists(folder + "/new.png"));
        run = runCli(arguments + QStringList{"--overwrite", video}, folder);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // Any other content will do: the point is that --overwrite covers the snapshot and the
        // table as well as the strip.
        QVERIFY(fixtures::bytesOf(folder + "/" + kept) != QByteArray("keep\n"));
    }

    // What goes wrong is said in one line of Varnel's own, never in the libraries' words.
    void failuresAreOneLine_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");
        // A damaged frame is skipped with a message and the strip is still made, so the status
        // stays 0.
        QTest::newRow("damaged MJPEG") << "mjpeg" << 0 << "mjpeg.avi: 1 damaged frame was skipped.";
        // Only the beginning is compared, up to the bracket; what follows depends on the sizes
        // involved.
        QTest::newRow("out of memory") << "memory" << 1 << "Not enough memory to make the strip of big.mp4 (";
        // The same strip growing downward goes to the file as it is made: memory is no limit.
        QTest::newRow("written as it grows, no failure") << "streamed" << 0 << "";
    }
    void failuresAreOneLine()
    {
        QFETCH(QString, kind);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        const QString folder = freshFolder("one-line");
        QStringList arguments{"-o", "strip.png"};
        if (kind == "mjpeg") {
            // The undamaged clip is made first and changed byte by byte afterwards, as the encoder
            // would not write a broken picture.
            const QString clean = folder + "/clean.avi";
            QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25", "-frames:v", "10", "-c:v",
                                           "mjpeg", clean}));
            QFile file(clean);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray bytes = file.readAll();
            // The third picture's start: its data becomes zeros, which no JPEG decoder can read.
            int at = bytes.indexOf("\xff\xd8");
            // Each JPEG picture starts with the bytes FF D8. Searching on from two bytes further
            // passes the one just found; without that the same picture would be found again.
            at = bytes.indexOf("\xff\xd8", at + 2);
            at = bytes.indexOf("\xff\xd8", at + 2);
            QVERIFY(at > 0);
            // The zeros replace as many bytes as they cover, so the file keeps its length and the
            // positions stored in the AVI still hold. Only the one picture is harmed.
            bytes.replace(at, 300, QByteArray(300, '\0'));
            QFile damaged(folder + "/mjpeg.avi");
            QVERIFY(damaged.open(QIODevice::WriteOnly) && damaged.write(bytes) == bytes.size());
            arguments << "mjpeg.avi";
        } else {
            if (qEnvironmentVariableIsSet("ASAN_OPTIONS") || qEnvironmentVariableIsSet("TSAN_OPTIONS"))
                QSKIP("a sanitizer's shadow memory does not fit under an address-space limit");
            // 300 frames of 1080p rows make a strip of 1.9 GB; the process may have 1 GB.
            QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=1920x1080:r=25", "-frames:v", "300",
                                           "-c:v", "libx264", "-preset", "ultrafast", folder + "/big.mp4"}));
            // The shell sets the limit and then becomes the program through exec, so the exit code
            // is the program's own. After the script the first argument is $0, the program, and
            // the rest are "$@". The limit is in units of 1,024 bytes, about 1.02 GB, while the
            // strip needs 300 x 1080 x 1920 x 3 = 1,866,240,000 bytes. The earlier -o strip.png is
            // kept, as the right side is worked out before it is assigned.
            arguments = QStringList{"-c", QStringLiteral("ulimit -v 1000000 && exec \"$0\" \"$@\""),
                                    QStringLiteral(VARNEL_CLI)} + arguments + QStringList{"--width", "1080", "big.mp4"};
            if (kind == "memory")
                arguments << "--side" << "invert"; // kept whole until the end
        }
        Run run;
        if (kind == "mjpeg") {
            run = runCli(arguments, folder);
        } else {
            // Started by hand, because what runs here is the shell and not the program itself.
            // Only the exit code and the error text are filled in, which is all the checks below
            // use.
            QProcess process;
            process.setWorkingDirectory(folder);
            process.start(QStringLiteral("/bin/sh"), arguments);
            QVERIFY(process.waitForFinished(60000));
            run.exitCode = process.exitCode();
            run.err = QString::fromLocal8Bit(process.readAllStandardError());
        }
        QCOMPARE(run.exitCode, exitCode);
        if (line.isEmpty())
            QCOMPARE(run.err, QString());
        else
            QVERIFY2(run.err.startsWith(line) && run.err.count(QLatin1Char('\n')) == 1 && run.err.endsWith(".\n"),
                     qPrintable(run.err));
        // Status 0 and a strip on disk belong together: a run that failed leaves none, one that
        // only skipped a frame leaves it.
        QCOMPARE(QFileInfo::exists(folder + "/strip.png"), exitCode == 0);
    }

    // Frames of another size than the first (files joined end to end) each give their band.
    void framesOfAnotherSizeGiveTheirBands()
    {
        const QString folder = freshFolder("no-band");
        QByteArray joined;
        // Raw H.264 streams have no container around them, so two of them joined byte by byte are
        // a valid stream whose picture size changes after four frames.
        for (const char* size : {"80x60", "64x48"}) {
            const QString part = folder + "/" + size + ".h264";
            QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + QString(size) + ":r=25", "-frames:v",
                                           "4", "-c:v", "libx264", "-bsf:v", "h264_mp4toannexb", part}));
            QFile file(part);
            QVERIFY(file.open(QIODevice::ReadOnly));
            joined += file.readAll();
        }
        QFile sizes(folder + "/sizes.h264");
        QVERIFY(sizes.open(QIODevice::WriteOnly) && sizes.write(joined) == joined.size());
        sizes.close();
        // The smaller frames are scaled to the first ones' size, as ffmpeg scales them: each gives its band.
        const Run run = runCli({"--position", "50", "-o", "strip.png", "sizes.h264"}, folder);
        QCOMPARE(run.exitCode, 0);
        // Row 50 exists in the first frames, which have 60 rows, but not in the later ones, which
        // have 48. Eight rows from eight frames are therefore possible only if the smaller frames
        // are scaled before the band is cut.
        QVERIFY2(run.out.contains("80x8 pixels from 8 frames") && !run.out.contains("too small"), qPrintable(run.out));
    }

    // The live line on a 60-column terminal with three files at once: cut to fit, never wrapped.
    void progressLineFitsTheTerminal()
    {
        const QString folder = freshFolder("terminal");
        const QString clip = folder + "/source.avi";
        // The clip is long enough for the live line to be drawn while the jobs run; the test needs
        // at least one drawing to judge.
        fixtures::writeVideo(clip, 1500, cv::Size(160, 120));
        QList<QByteArray> arguments{QByteArray(VARNEL_CLI), "-j", "3", "-o", "{name}.png"};
        for (int i = 1; i <= 3; ++i) {
            // The names have 40 characters each, so even two of them cannot stand side by side in
            // 60 columns.
            const QString name = QStringLiteral("a-rather-long-name-for-clip-number-%1.avi").arg(i);
            QVERIFY(QFile::link(clip, folder + "/" + name));
            arguments << QFile::encodeName(name);
        }
        // execv wants writable char pointers and a null at the end. They point into the byte
        // arrays of the list, so it must not be changed from here on.
        std::vector<char*> argv;
        for (QByteArray& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Encoded before the fork: the child of a process that may have several threads should
        // only make plain system calls until execv, and allocating memory there could hang.
        const QByteArray workingFolder = QFile::encodeName(folder);
        winsize size {};
        size.ws_col = 60;
        size.ws_row = 24;
        int terminal = -1;
        // forkpty gives the child a terminal of the stated size as its input, output and error
        // output. Through a pipe the program could not tell a width of 60 columns.
        const pid_t child = ::forkpty(&terminal, nullptr, nullptr, &size);
        QVERIFY(child >= 0);
        if (child == 0) {
            // execv returns only if it failed. The child then leaves through _exit with 127, so it
            // does not go on to run the remaining tests as a second copy of this process.
            if (::chdir(workingFolder.constData()) == 0)
                ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        QByteArray shown;
        char buffer[4096];
        // Everything is read before waiting for the child: a terminal's buffer is small, and a
        // child stuck on a full one would never end. The loop stops on an error too, since on
        // Linux reading fails rather than giving 0 once the other side is closed.
        for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<int>(got));
        ::close(terminal);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
                 qPrintable(QStringLiteral("status %1; the terminal showed:\n%2").arg(status).arg(QString::fromUtf8(shown))));
        // This sequence clears the rest of the terminal's line and takes up no column, so it is
        // removed before the length is measured.
        const QString text = QString::fromUtf8(shown).remove(QStringLiteral("\033[K"));
        int progressLines = 0;
        // A carriage return starts the live line over, so splitting there gives each drawing of it
        // as a line of its own.
        for (const QString& line : text.split(QRegularExpression("[\r\n]"), Qt::SkipEmptyParts)) {
            if (line.contains(QStringLiteral(" pixels from ")))
                continue; // a closing line, on standard output: it may wrap
            // At most 59 characters are allowed, which leaves the last column free.
            QVERIFY2(line.size() < 60, qPrintable(line));
            ++progressLines;
        }
        // Without this the test would pass when no live line was shown at all.
        QVERIFY(progressLines > 0);
    }

    // JPEG 2000 is written once a strip is whole; PNG and a slit-scan video while they are made,
    // so Ctrl-C comes while a file is half written.
    void interruptEndsPromptlyAndLeavesNothing_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::newRow("written at the end") << "jp2";
        QTest::newRow("written while made") << "png";
        QTest::newRow("a video, written while made") << "mkv";
    }
    void interruptEndsPromptlyAndLeavesNothing()
    {
        QFETCH(QString, extension);
        const QString folder = freshFolder("interrupt");
        const QString longVideo = dir.filePath("long.avi");
        // 4,000 frames make a single strip take a while; the clip is written once and used again
        // by the later rows.
        if (!QFile::exists(longVideo))
            fixtures::writeVideo(longVideo, 4000, cv::Size(320, 240), [](int k) {
                // The frame number is split over blue and green because one byte cannot hold it:
                // frame 1000 has blue 232 and green 3, and 3 x 256 + 232 is 1000.
                return cv::Mat(240, 320, CV_8UC3, cv::Scalar(k % 256, k / 256, 90));
            });
        // Several names for it, so the batch outlasts the wait below whatever the machine's speed.
        const bool video = extension == "mkv";
        // The video's codec, FFV1, is lossless. The inputs are added after these options in the
        // loop below.
        QStringList inputs = video ? QStringList{"--video", "{name}.mkv", "--codec", "ffv1"} : QStringList{"-o", "{name}." + extension};
        for (int i = 0; i < 30; ++i) {
            const QString link = dir.filePath(QStringLiteral("long%1.avi").arg(i));
            // The link's result is not checked because from the second data row on the links are
            // there already and making them again fails.
            QFile::link(longVideo, link);
            inputs << link;
        }
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral(VARNEL_CLI), inputs);
        QVERIFY(process.waitForStarted());
        // Ctrl-C once the program catches it (its signal mask in /proc says so), not after a guess.
        QVERIFY(waitUntil([&] { return processWaitsFor(process.processId(), SIGINT); }));
        // Had the batch ended by now, the signal would prove nothing, so the program must still be
        // at work.
        QCOMPARE(process.state(), QProcess::Running);
        if (extension != "jp2") // a file half written: the program has it open in the folder
            QVERIFY(waitUntil([&] { return !filesOpenBy(process.processId()).filter(folder + "/").isEmpty(); }));
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        // Promptly: long before the 30 files could be made.
        QVERIFY(process.waitForFinished(20000));
        // 130 is 128 plus 2, the number of SIGINT, as shells report it. The program catches the
        // signal and returns this status itself.
        QCOMPARE(process.exitCode(), 130);
        // Strips finished before Ctrl-C stay, whole; nothing else is there.
        const QStringList left = filesIn(folder);
        // Fewer than 30 outputs show that the batch was really cut short.
        QVERIFY(left.size() < 30);
        for (const QString& name : left) {
            // A half-written file under a temporary name would not fit the pattern, and one under
            // a final name would fail the count of 4,000 frames or rows below.
            QVERIFY2(QRegularExpression("^long\\d+\\." + extension + "$").match(name).hasMatch(), qPrintable(name));
            if (video)
                QCOMPARE(videofixtures::ffprobeFrameCount(folder + "/" + name), 4000LL);
            else
                QCOMPARE(readRgb(folder + "/" + name).rows, 4000);
        }
    }
};

// This main makes a QApplication before the tests run, which windowStrip needs for its widgets.
// The .moc file is included because the class with Q_OBJECT is declared in a source file, not in a
// header.
QTEST_MAIN(CliTest)
#include "test_cli.moc"
