// What a reliability trial found: outputs that could overwrite inputs, recovery logs taken on
// trust, exceptions that escaped a worker, temporary files a kill left, folders and names the
// program could not open. Each is checked as the user meets it: through varnel-cli and the window.
#include "band/stripcomposer.h"
#include "form/mainwindow.h"
#include "output/outputfile.h"
#include "output/stripstream.h"
#include "output/stripwriter.h"
#include "record/recoverylog.h"
#include "source/filenamecodec.h"
#include "controllers/stripdocument.h"
#include "testsupport.h"
#include "videofixtures.h"

#include <QDirIterator>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
using fixtures::bytesOf;

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool sanitized()
{
    return qEnvironmentVariableIsSet("ASAN_OPTIONS") || qEnvironmentVariableIsSet("TSAN_OPTIONS");
}

// Where the fields of a recovery log lie: a 40-byte header, then each band's 40-byte header and
// its pixels.
namespace logLayout {
constexpr int header = 40;
constexpr int axis = 16;
constexpr int cross = 20;
constexpr int started = 24;
constexpr int bandHeader = 40;
constexpr int bandThickness = 4;
constexpr int bandAtFront = 8;
constexpr int bandFrame = 16;
constexpr int bandSeconds = 24;
} // namespace logLayout

template <typename T> void put(QByteArray& bytes, int at, T value)
{
    // Through replace(), not a copy into data(): GCC's overflow check misreads the latter under
    // the sanitizers' instrumentation.
    bytes.replace(at, static_cast<int>(sizeof value), reinterpret_cast<const char*>(&value), static_cast<int>(sizeof value));
}
} // namespace

class ReliabilityTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QByteArray soundLog; // three bands of 2 rows, 8 pixels across
    static constexpr int cross = 8;
    static constexpr int thickness = 2;
    static constexpr int bandBytes = 3 * cross * thickness;
    static int bandAt(int band) { return logLayout::header + band * (logLayout::bandHeader + bandBytes); }

    QString freshFolder(const QString& name) { return ::freshFolder(dir, name); }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        initTestResources();
        FileNameCodec::install();
        // A log as a recording leaves it: three bands of rows, at clock times.
        const QString folder = freshFolder("sound");
        StripComposer strip;
        for (int k = 0; k < 3; ++k) {
            cv::Mat frame(6, cross, CV_8UC3, cv::Scalar(10 * k, 20 * k, 30 * k));
            strip.addBand(frame, SliceSettings{0, thickness, Direction::Rows, AppendSide::Standard},
                          BandOrigin{k, 1.8e9 + k, false, true});
        }
        QString path;
        {
            RecoveryLog log(folder, QDateTime::currentDateTime(), 0, cross);
            log.addAll(strip);
            QVERIFY(!log.flush());
            path = log.path();
            soundLog = bytesOf(path);
        }
        QCOMPARE(soundLog.size(), bandAt(3));
    }

    // Each row: a log as a crash, a bad disk or a hand could leave it, and what becomes of it:
    // `bands` recovered, or removed in silence ("removed": nothing in it to recover), or set aside
    // with one line ("damaged").
    void recoveryLogsAreReadAsHostile_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("bands");
        const QByteArray sound = soundLog;
        const auto changed = [&](const std::function<void(QByteArray&)>& change) {
            QByteArray bytes = sound;
            change(bytes);
            return bytes;
        };
        using namespace logLayout;
        QTest::newRow("sound") << sound << "bands" << 3;
        QTest::newRow("empty file") << QByteArray() << "removed" << 0;
        QTest::newRow("cut in its header") << sound.left(20) << "removed" << 0;
        QTest::newRow("header only") << sound.left(header) << "removed" << 0;
        QTest::newRow("first band cut short") << sound.left(bandAt(1) - 10) << "removed" << 0;
        QTest::newRow("last band cut short") << sound.left(bandAt(3) - 10) << "bands" << 2;
        QTest::newRow("zeros after the last band") << sound + QByteArray(100, '\0') << "bands" << 3;
        QTest::newRow("last band claims more than the file") << changed([](QByteArray& b) { put<std::int32_t>(b, bandAt(2) + bandThickness, 1000); })
                                                             << "bands" << 2;
        QTest::newRow("not a log") << changed([](QByteArray& b) { b[3] = 'x'; }) << "damaged" << 0;
        QTest::newRow("direction") << changed([](QByteArray& b) { put<std::int32_t>(b, axis, 7); }) << "damaged" << 0;
        QTest::newRow("across: largest int") << changed([](QByteArray& b) { put<std::int32_t>(b, logLayout::cross, INT_MAX); })
                                             << "damaged" << 0;
        QTest::newRow("across: below 0") << changed([](QByteArray& b) { put<std::int32_t>(b, logLayout::cross, -5); }) << "damaged" << 0;
        QTest::newRow("across: one more") << changed([](QByteArray& b) { put<std::int32_t>(b, logLayout::cross, cross + 1); })
                                          << "damaged" << 0;
        QTest::newRow("start: largest") << changed([](QByteArray& b) { put<std::int64_t>(b, started, std::numeric_limits<std::int64_t>::max()); })
                                        << "damaged" << 0;
        QTest::newRow("thickness: flipped high bit") << changed([](QByteArray& b) { put<std::int32_t>(b, bandAt(0) + bandThickness, thickness | (1 << 30)); })
                                                     << "damaged" << 0;
        QTest::newRow("thickness: smallest int") << changed([](QByteArray& b) { put<std::int32_t>(b, bandAt(1) + bandThickness, INT_MIN); })
                                                 << "damaged" << 0;
        QTest::newRow("band mark") << changed([](QByteArray& b) { b[bandAt(1)] = 'x'; }) << "damaged" << 0;
        QTest::newRow("flag out of range") << changed([](QByteArray& b) { b[bandAt(2) + bandAtFront] = 2; }) << "damaged" << 0;
        QTest::newRow("frame below -1") << changed([](QByteArray& b) { put<std::int64_t>(b, bandAt(0) + bandFrame, -5); })
                                        << "damaged" << 0;
        QTest::newRow("times not numbers") << changed([](QByteArray& b) {
            for (int band = 0; band < 3; ++band)
                put<double>(b, bandAt(band) + bandSeconds, std::numeric_limits<double>::quiet_NaN());
        }) << "bands" << 3;
        QTest::newRow("a time infinite") << changed([](QByteArray& b) { put<double>(b, bandAt(2) + bandSeconds, std::numeric_limits<double>::infinity()); })
                                         << "bands" << 3;
    }

    void recoveryLogsAreReadAsHostile()
    {
        QFETCH(QByteArray, log);
        QFETCH(QString, outcome);
        QFETCH(int, bands);
        const QString home = freshFolder("hostile");
        const QString recovery = home + "/data/varnel/recovery";
        QVERIFY(QDir().mkpath(recovery));
        const QString name = "strip-2026-12-15T22-00-00.varnel-recovery";
        const QString path = recovery + "/" + name;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", home + "/data");

        // The window's offer, at start.
        QVERIFY(writeBytes(path, log));
        {
            MainWindow window;
            window.setRecoveryFolder(recovery);
            window.offerRecovery();
            QStringList offers;
            QStringList damaged;
            for (QMessageBox* box : openMessageBoxes())
                (box->objectName() == "m_recovery_damaged" ? damaged : offers) << box->text();
            closeMessageBoxes();
            QCOMPARE(offers.size(), outcome == "bands" ? 1 : 0);
            QCOMPARE(damaged.size(), outcome == "damaged" ? 1 : 0);
            if (outcome == "damaged")
                QVERIFY2(damaged.front().startsWith(QDir::toNativeSeparators(path) + " is damaged: "), qPrintable(damaged.front()));
            if (QString(QTest::currentDataTag()) == "times not numbers")
                QVERIFY2(offers.front().contains("(length unknown)"), qPrintable(offers.front()));
        }
        QCOMPARE(filesIn(recovery), outcome == "removed"   ? QStringList()
                                    : outcome == "damaged" ? QStringList{name + ".damaged"}
                                                           : QStringList{name});

        // The command line's, from the same file.
        QDir(recovery).removeRecursively();
        QVERIFY(QDir().mkpath(recovery));
        QVERIFY(writeBytes(path, log));
        const ProgramRun listing = runCli({"--recover"}, home, environment);
        QCOMPARE(listing.exitCode, outcome == "damaged" ? 1 : 0);
        if (outcome == "damaged") {
            QVERIFY2(listing.err.startsWith(QDir::toNativeSeparators(path) + " is damaged: ") && listing.err.count('\n') == 1,
                     qPrintable(listing.err));
            QVERIFY(!listing.err.contains("_M_") && !listing.err.contains("std::"));
        } else {
            QCOMPARE(listing.err, QString());
        }
        if (outcome == "bands") {
            QVERIFY2(listing.out.contains(QStringLiteral(", %1 bands").arg(bands)), qPrintable(listing.out));
            QVERIFY(!listing.out.contains("-9223372036854775808"));
            const ProgramRun written = runCli({"--recover", "-o", "out.png"}, home, environment);
            QCOMPARE(written.exitCode, 0);
            const cv::Mat strip = fixtures::readRgb(home + "/out.png");
            QCOMPARE(strip.size(), cv::Size(cross, bands * thickness));
            QCOMPARE(strip.at<cv::Vec3b>(strip.rows - 1, 0), cv::Vec3b(30 * (bands - 1), 20 * (bands - 1), 10 * (bands - 1)));
        } else {
            QVERIFY2(listing.out.startsWith("No recording to recover"), qPrintable(listing.out));
        }
        // Set aside, or gone: never offered again.
        const ProgramRun again = runCli({"--recover"}, home, environment);
        if (outcome != "bands") {
            QCOMPARE(again.exitCode, 0);
            QVERIFY(again.out.startsWith("No recording to recover"));
        }
    }

    // Every name a run writes is checked against every input, by device and inode, before any
    // work: pieces of --split too, whether the names are the inputs' or links to them.
    void outputsNeverReplaceInputs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pieces named as the images") << "pieces";
        QTest::newRow("a piece linked to the video") << "linked piece";
        QTest::newRow("band times on a video") << "times";
        QTest::newRow("a slit's strip on a video") << "slit";
    }

    void outputsNeverReplaceInputs()
    {
        QFETCH(QString, kind);
        const QString folder = freshFolder("inputs");
        QStringList arguments{"--overwrite"};
        QStringList inputs;
        if (kind == "pieces") {
            QDir().mkpath(folder + "/d");
            for (int k = 1; k <= 3; ++k) {
                const QString image = folder + QStringLiteral("/d/x-000%1.png").arg(k);
                QVERIFY(cv::imwrite(image.toStdString(), fixtures::patternFrame(k, cv::Size(16, 12))));
                inputs << image;
            }
            arguments << "--split" << "1" << "-o" << "d/x.png" << "d/";
        } else {
            const QString video = folder + "/v.avi";
            fixtures::writeVideo(video, 6, cv::Size(16, 12));
            inputs << video;
            if (kind == "linked piece") {
                QVERIFY(::link(QFile::encodeName(video).constData(), QFile::encodeName(folder + "/s-0002.png").constData()) == 0);
                arguments << "--split" << "2" << "-o" << "s.png" << "v.avi";
            } else if (kind == "times") {
                arguments << "--times" << "v.avi" << "-o" << "s.png" << "v.avi";
            } else {
                QVERIFY(QFile::copy(video, folder + "/v-columns-0.png"));
                QFile::remove(folder + "/v-columns-0.png");
                QVERIFY(::symlink("v.avi", QFile::encodeName(folder + "/v-columns-0.png").constData()) == 0);
                arguments << "--slit" << "rows:0" << "--slit" << "columns:0" << "-o" << "{name}-{slit}.png" << "v.avi";
            }
        }
        QList<QByteArray> before;
        for (const QString& input : inputs)
            before << bytesOf(input);
        const ProgramRun run = runCli(arguments, folder);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(" is the input "), qPrintable(run.err));
        for (int k = 0; k < inputs.size(); ++k)
            QCOMPARE(bytesOf(inputs[k]), before[k]);
    }

    // Without --overwrite, a first piece already there is said before any decoding.
    void anExistingPieceIsRefusedFirst()
    {
        const QString folder = freshFolder("existing-piece");
        fixtures::writeVideo(folder + "/v.avi", 6, cv::Size(16, 12));
        QVERIFY(writeBytes(folder + "/s-0001.png", "mine"));
        const ProgramRun run = runCli({"--split", "2", "-o", "s.png", "v.avi"}, folder);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("s-0001.png already exists"), qPrintable(run.err));
        QCOMPARE(bytesOf(folder + "/s-0001.png"), QByteArray("mine"));
        QCOMPARE(filesIn(folder), (QStringList{"s-0001.png", "v.avi"}));
    }

    // Out of memory anywhere in a file's work is that file's failure, in one line each: never an
    // exception out of a worker (exit 134), never a library's own text.
    void outOfMemoryIsAFilesFailure()
    {
        if (sanitized())
            QSKIP("a sanitizer's shadow memory does not fit under an address-space limit");
        const QString folder = freshFolder("memory");
        QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=1280x720:r=25,geq=random(1)*255:128:128", "-frames:v",
                                       "40", "-c:v", "ffv1", folder + "/noise.mkv"}));
        QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25", "-frames:v", "500", "-c:v",
                                       "libx264", "-preset", "ultrafast", folder + "/long.mp4"}));
        int failedRuns = 0;
        for (const int kilobytes : {260000, 360000}) {
            for (const QStringList& extra : {QStringList(), QStringList{"--side", "invert", "--width", "100"}}) {
                QProcess process;
                process.setWorkingDirectory(folder);
                process.start("/bin/sh", QStringList{"-c", QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\"").arg(kilobytes),
                                                     QStringLiteral(VARNEL_CLI), "-q", "-j", "2", "--overwrite", "-o",
                                                     "{name}.png"} + extra + QStringList{"noise.mkv", "long.mp4"});
                QVERIFY(process.waitForFinished(120000));
                const QString err = QString::fromLocal8Bit(process.readAllStandardError());
                if (err.contains("module cannot be loaded"))
                    continue; // too little room even to start
                QVERIFY2(process.exitStatus() == QProcess::NormalExit && (process.exitCode() == 0 || process.exitCode() == 1),
                         qPrintable(QStringLiteral("%1 KiB: exit %2: %3").arg(kilobytes).arg(process.exitCode()).arg(err)));
                QVERIFY2(!err.contains("OpenCV") && !err.contains("terminate") && !err.contains("bad_alloc"), qPrintable(err));
                for (const QString& line : err.split('\n', Qt::SkipEmptyParts))
                    QVERIFY2(line.contains("memory") || line.contains("damaged frame"), qPrintable(line));
                failedRuns += process.exitCode();
            }
        }
        QVERIFY2(failedRuns > 0, "no limit was tight enough to fail a file");
    }

    // A process killed while it streams a strip to its file leaves no temporary file, and the
    // next run in that folder writes its own.
    void aKillLeavesNoTemporaryFile()
    {
        const QString folder = freshFolder("killed");
        QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-frames:v", "3000", "-c:v",
                                       "libx264", "-preset", "ultrafast", folder + "/clip.mp4"}));
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral(VARNEL_CLI), {"-q", "--width", "4", "-o", "s.png", "clip.mp4"});
        QVERIFY(process.waitForStarted());
        // The strip's file is open once the first rows are on their way to it.
        const auto writingIntoFolder = [&] {
            for (const QString& file : filesOpenBy(process.processId()))
                if (file.startsWith(folder + "/") && !file.endsWith("/clip.mp4"))
                    return true;
            return false;
        };
        QVERIFY(waitUntil(writingIntoFolder, 60000));
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished());
        QCOMPARE(filesIn(folder), QStringList{"clip.mp4"});
        const ProgramRun again = runCli({"-q", "--step", "100", "-o", "s.png", "clip.mp4"}, folder);
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(filesIn(folder), (QStringList{"clip.mp4", "s.png"}));
    }

    // Where a folder cannot have unnamed temporary files, a temporary file whose writer is gone
    // is removed by the next write there; one a writer still holds is left alone.
    void namedTemporariesOfWritersGoneAreRemoved()
    {
        const QString folder = freshFolder("named");
        OutputFile::useNamedTemporariesOnly(true);
        const auto restore = qScopeGuard([] { OutputFile::useNamedTemporariesOnly(false); });
        QVERIFY(writeBytes(folder + "/.s.png.varnel-abc123", "left by a killed writer"));
        QVERIFY(writeBytes(folder + "/.t.png.varnel-xyz789", "being written"));
        QVERIFY(writeBytes(folder + "/.notes.abc123", "the user's"));
        const int held = ::open(QFile::encodeName(folder + "/.t.png.varnel-xyz789").constData(), O_RDONLY);
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
        const cv::Mat picture(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
        QCOMPARE(writePicture(picture, folder + "/u.png", StripFormat::Png, false).message(), QString());
        ::close(held);
        QCOMPARE(filesIn(folder), (QStringList{".notes.abc123", ".t.png.varnel-xyz789", "u.png"}));
        // And one being written is locked by its writer.
        OutputFile file(folder + "/w.png");
        QVERIFY(file.open());
        QStringList temporaries = QDir(folder).entryList({".w.png.varnel-*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(temporaries.size(), 1);
        const int other = ::open(QFile::encodeName(folder + "/" + temporaries.front()).constData(), O_RDONLY);
        QVERIFY(other >= 0);
        QVERIFY(::flock(other, LOCK_EX | LOCK_NB) != 0);
        ::close(other);
        QVERIFY(file.write("x", 1) && file.commit(false));
        QCOMPARE(bytesOf(folder + "/w.png"), QByteArray("x"));
    }

    // A strip streamed to a file that cannot be made says why at the first rows, and says the same
    // at every later step; the existing file and the folder are left as they were.
    void aStreamThatCannotWriteKeepsItsFirstFailure()
    {
        const QString folder = freshFolder("stream");
        QVERIFY(writeBytes(folder + "/kept.png", "the user's"));
        const cv::Mat rows(3, 5, CV_8UC3, cv::Scalar(9, 8, 7));
        StripStream refused(folder + "/kept.png", StripFormat::Png, false, 3);
        const Failure first = refused.write(rows);
        QCOMPARE(first.message(), QStringLiteral("the file already exists"));
        QCOMPARE(refused.write(rows).message(), first.message());
        QCOMPARE(refused.finish("frame,time\n").message(), first.message());

        StripStream nowhere(folder + "/missing/strip.tif", StripFormat::Tiff, true, 3);
        const Failure unmade = nowhere.write(rows);
        QVERIFY(unmade);
        QVERIFY2(!unmade.message().isEmpty() && unmade.message() != QStringLiteral("unknown error"), qPrintable(unmade.message()));
        QCOMPARE(nowhere.finish("frame,time\n").message(), unmade.message());
        QCOMPARE(filesIn(folder), QStringList{"kept.png"});
        QCOMPARE(bytesOf(folder + "/kept.png"), QByteArray("the user's"));
    }

    // The window opens a folder whose first image is empty, as the command line does: the first
    // readable image is the first frame, the unreadable one skipped and counted. The folder's and
    // an image's names are not UTF-8, and both front ends still read them.
    void foldersAndNamesThatAreNotUtf8()
    {
        const QString folder = freshFolder("names") + QString::fromLocal8Bit("/f\xe9");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeBytes(folder + "/0-empty.png", QByteArray()));
        QVERIFY(cv::imwrite(QFile::encodeName(folder + QString::fromLocal8Bit("/1-\xe9t\xe9.png")).toStdString(),
                            fixtures::patternFrame(1, cv::Size(16, 12))));
        QVERIFY(cv::imwrite(QFile::encodeName(folder + "/2.png").toStdString(), fixtures::patternFrame(2, cv::Size(16, 12))));
        QVERIFY(QFile::exists(folder + QString::fromLocal8Bit("/1-\xe9t\xe9.png")));

        MainWindow window;
        QVERIFY(openAndWait(window, folder));
        auto* start = window.findChild<QPushButton*>("b_start");
        start->click();
        QVERIFY(waitUntil([&] { return start->isEnabled() && start->text() == QLatin1String("Start"); }));
        QCOMPARE(window.document()->image().rows, 2);
        closeMessageBoxes();

        const QString parent = QFileInfo(folder).path();
        const ProgramRun folderRun = runCli({"-o", "s.png", folder}, parent);
        QCOMPARE(folderRun.exitCode, 0);
        QVERIFY2(folderRun.err.contains("1 unreadable image was skipped: 0-empty.png"), qPrintable(folderRun.err));
        QCOMPARE(fixtures::readRgb(parent + "/s.png").rows, 2);
        // A video with such a name, and the name shown with a replacement character.
        const QString video = folder + QString::fromLocal8Bit("/v\xe9.avi");
        fixtures::writeVideo(video, 5, cv::Size(16, 12));
        const ProgramRun videoRun = runCli({"-o", "v.png", video}, parent);
        QCOMPARE(videoRun.exitCode, 0);
        QVERIFY2(videoRun.out.startsWith("v.png: 16x5 pixels from 5 frames"), qPrintable(videoRun.out));
        const ProgramRun missing = runCli({"-o", "m.png", QString::fromLocal8Bit("n\xe9.avi")}, parent);
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(missing.err.contains(QStringLiteral("n\uFFFD.avi")), qPrintable(missing.err));
    }

    // A range that starts past the end of a file that opened is said as such, whatever the codec.
    void aRangePastTheEndIsSaidAsSuch_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::newRow("mjpeg") << "mjpeg";
        QTest::newRow("h264") << "libx264";
    }
    void aRangePastTheEndIsSaidAsSuch()
    {
        QFETCH(QString, codec);
        const QString folder = freshFolder("range");
        QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25", "-frames:v", "10", "-c:v", codec,
                                       folder + "/clip.avi"}));
        const ProgramRun run = runCli({"--from", "100f", "-o", "s.png", "clip.avi"}, folder);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QStringLiteral("Cannot convert clip.avi: no frame lies in the chosen range.\n"));
    }
};

QTEST_MAIN(ReliabilityTest)
#include "test_reliability.moc"
