// varnel-cli --camera: a real command-line process records from the stand-in camera (a paced
// generated video), and is ended by a signal, by --duration, by the camera going silent, or killed.
#include "band/stripcomposer.h"
#include "output/stripwriter.h"
#include "record/recoverylog.h"
#include "smalldisk.h"
#include "testsupport.h"
#include "time/bandtimes.h"

#include <QDirIterator>
#include <QProcess>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <csignal>

#include <sys/types.h>

namespace {
constexpr int videoFrames = 400;
const cv::Size frameSize(64, 48);

using fixtures::expectedRgb;

// Line i of `strip` (a row, or a column for direction 1), in the order the bands were taken, is
// line `position` of pattern frame `first + i`: every paced frame, in order, none lost. With
// `someDropped` (the recorder said that frames were dropped: a machine too loaded to keep up with
// the camera), each line is line `position` of a later frame than the line before it.
QString consecutiveFramesProblem(cv::Mat strip, int direction, int side, int position, int first = 0,
                                 bool someDropped = false)
{
    if (strip.empty())
        return QStringLiteral("no strip");
    if (side == 1)
        cv::flip(strip, strip, direction == 0 ? 0 : 1); // taken order: the last band is first
    const int lines = direction == 0 ? strip.rows : strip.cols;
    const int across = direction == 0 ? strip.cols : strip.rows;
    if (across != (direction == 0 ? frameSize.width : frameSize.height))
        return QStringLiteral("%1 pixels across").arg(across);
    int previous = first - 1;
    for (int i = 0; i < lines; ++i) {
        int frame = (first + i) % videoFrames;
        if (someDropped) {
            const cv::Vec3b pixel = direction == 0 ? strip.at<cv::Vec3b>(i, 0) : strip.at<cv::Vec3b>(0, i);
            frame = fixtures::frameOf(pixel);
            const int ahead = (frame - previous % videoFrames + videoFrames) % videoFrames; // the loop wraps
            if (i > 0 && (ahead == 0 || ahead > videoFrames / 2))
                return QStringLiteral("line %1 is frame %2, not later than frame %3").arg(i).arg(frame).arg(previous);
            previous = frame;
        }
        for (int j = 0; j < across; ++j) {
            const cv::Vec3b got = direction == 0 ? strip.at<cv::Vec3b>(i, j) : strip.at<cv::Vec3b>(j, i);
            const cv::Vec3b want = direction == 0 ? expectedRgb(frame, position, j) : expectedRgb(frame, j, position);
            if (got != want)
                return QStringLiteral("line %1 is not line %2 of frame %3").arg(i).arg(position).arg(frame);
        }
    }
    return QString();
}

} // namespace

class CaptureTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString video;

    // A recording process on the stand-in camera (`limit` pictures, -1 for no end), in `folder`,
    // with its recovery logs under `folder`/data.
    void startRecording(QProcess& process, const QString& folder, const QStringList& arguments, long limit = -1,
                        const QString& fps = QStringLiteral("25"), const QString& pictures = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder + "/data");
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder + "/cache");
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral(CLI_CAMERA_DRIVER),
                      QStringList{pictures.isEmpty() ? video : pictures, fps, QString::number(limit)} + arguments);
    }
    // The times the threads of `pid` went to sleep (waited) so far: its wake-ups.
    static long long voluntarySwitches(long long pid)
    {
        long long switches = 0;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile status(tasks.filePath(task + QStringLiteral("/status")));
            if (!status.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& entry : status.readAll().split('\n'))
                if (entry.startsWith("voluntary_ctxt_switches:"))
                    switches += entry.mid(24).trimmed().toLongLong();
        }
        return switches;
    }
    static QString recoveryFolder(const QString& folder) { return folder + "/data/varnel/recovery"; }
    // The size of the one recovery log being written; 0 while there is none.
    static qint64 logSize(const QString& folder)
    {
        const QStringList logs = filesIn(recoveryFolder(folder));
        return logs.size() == 1 ? QFileInfo(recoveryFolder(folder) + "/" + logs.first()).size() : 0;
    }
    QString freshFolder(const QString& name) { return ::freshFolder(dir, name); }
    // Waits until the recording has written out some bands for recovery, `flushes` times.
    static bool waitForFlushes(const QString& folder, int flushes)
    {
        qint64 size = 0;
        for (int k = 0; k < flushes; ++k)
            if (!waitUntil([&] { return logSize(folder) > size; }, 20000))
                return false;
            else
                size = logSize(folder);
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        video = dir.filePath("camera.avi");
        fixtures::writeVideo(video, videoFrames, frameSize);
    }

    // Ctrl-C or SIGTERM is how a recording ends: the strip is every paced frame in order, with
    // the size and rate asked of the camera passed on, exit 0, and no recovery log left.
    void signalEndsTheRecordingAndWritesTheStrip_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("side");
        QTest::addColumn<QString>("output");
        QTest::newRow("SIGINT, rows") << int(SIGINT) << 0 << 0 << "night.png";
        QTest::newRow("SIGTERM, columns inverted") << int(SIGTERM) << 1 << 1 << "night.tif";
    }
    void signalEndsTheRecordingAndWritesTheStrip()
    {
        QFETCH(int, signal);
        QFETCH(int, direction);
        QFETCH(int, side);
        QFETCH(QString, output);
        const QString folder = freshFolder("signal");
        QProcess process;
        startRecording(process, folder,
                       {"--camera", "0", "--size", "320x240", "--fps", "25", "--direction", direction == 0 ? "rows" : "columns",
                        "--side", side == 0 ? "standard" : "invert", "--position", "7", "--times", "night.csv", "-o", output});
        QVERIFY(process.waitForStarted());
        QVERIFY(waitUntil([&] { return processWaitsFor(process.processId(), signal); }));
        QVERIFY(waitForFlushes(folder, 1));
        ::kill(static_cast<pid_t>(process.processId()), signal);
        QVERIFY(process.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(err.contains("camera request: 0 320x240 25\n"), qPrintable(err));
        const cv::Mat strip = fixtures::readRgb(folder + "/" + output);
        const QString problem = consecutiveFramesProblem(strip, direction, side, 7, 0, err.contains(QLatin1String("dropped")));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(QString::fromLocal8Bit(process.readAllStandardOutput())
                    .startsWith(QStringLiteral("%1: %2x%3 pixels from ").arg(output).arg(strip.cols).arg(strip.rows)));
        // Each band's time is the clock time it was captured at.
        QFile csv(folder + "/night.csv");
        QVERIFY(csv.open(QIODevice::ReadOnly));
        BandTimes times;
        QVERIFY(BandTimes::fromCsv(csv.readAll().toStdString(), times));
        QCOMPARE(times.count(), static_cast<long long>(direction == 0 ? strip.rows : strip.cols));
        QVERIFY(times.hasClockTimes());
        QCOMPARE(filesIn(recoveryFolder(folder)), QStringList());
    }

    // The camera's pictures go through the one frame loop, as a file's frames do: a band centred in
    // the picture, and the speed stage, whose bands are as thick as the subject moved (a texture
    // passing 3 pixels a picture), each line with its own time.
    void picturesGoThroughTheFrameLoop()
    {
        const QString folder = freshFolder("loop");
        QProcess centred;
        startRecording(centred, folder, {"--camera", "0", "--position", "center", "--duration", "1.5s", "-o", "centred.png"});
        QVERIFY(centred.waitForFinished(30000));
        const QString said = QString::fromLocal8Bit(centred.readAllStandardError());
        QCOMPARE(centred.exitCode(), 0);
        // The middle of the 48 rows for a band 1 row wide: (48 - 1) / 2.
        const QString problem = consecutiveFramesProblem(fixtures::readRgb(folder + "/centred.png"), 0, 0, 23, 0,
                                                         said.contains(QLatin1String("dropped")));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        const QString passing = folder + "/passing.avi";
        fixtures::writePassingTexture(passing, 80, cv::Size(96, 48), [](int k) { return 3 * k; });
        QProcess corrected;
        startRecording(corrected, folder,
                       {"--camera", "0", "--direction", "columns", "--position", "40", "--speed", "auto", "--duration", "2s",
                        "--times", "passing.csv", "-o", "passing.png"},
                       -1, QStringLiteral("25"), passing);
        QVERIFY(corrected.waitForFinished(30000));
        const QString correctedSaid = QString::fromLocal8Bit(corrected.readAllStandardError());
        QVERIFY2(corrected.exitCode() == 0, qPrintable(correctedSaid));
        const auto timesIn = [&](const QString& name) {
            QFile csv(folder + "/" + name);
            BandTimes times;
            if (csv.open(QIODevice::ReadOnly))
                BandTimes::fromCsv(csv.readAll().toStdString(), times);
            return times;
        };
        const BandTimes times = timesIn("passing.csv");
        QVERIFY2(times.count() >= 20, qPrintable(QString::number(times.count())));
        QVERIFY(times.hasClockTimes());
        long long threeThick = 0;
        for (long long band = 0; band < times.count(); ++band)
            threeThick += times.thickness(band) == 3 ? 1 : 0;
        QVERIFY2(threeThick >= times.count() / 2, qPrintable(QStringLiteral("%1 of %2").arg(threeThick).arg(times.count())));
        // The same bands of the same frames as the file's own run gives, but for the last few,
        // which the camera's end settles; unless the camera dropped pictures on a loaded machine.
        if (correctedSaid.contains(QLatin1String("dropped")))
            return;
        const ProgramRun file = runCli({"--direction", "columns", "--position", "40", "--speed", "auto", "--times", "file.csv",
                                        "-o", "file.png", passing},
                                       folder);
        QCOMPARE(file.exitCode, 0);
        const BandTimes fileTimes = timesIn("file.csv");
        const long long compared = times.count() - 3;
        QVERIFY(fileTimes.count() >= compared);
        for (long long band = 0; band < compared; ++band) {
            QCOMPARE(times.origin(band).frame, fileTimes.origin(band).frame);
            QCOMPARE(times.thickness(band), fileTimes.thickness(band));
        }
        const cv::Rect settled(0, 0, static_cast<int>(times.start(compared)), 48);
        QCOMPARE(cv::norm(fixtures::readRgb(folder + "/passing.png")(settled), fixtures::readRgb(folder + "/file.png")(settled),
                          cv::NORM_INF),
                 0.0);
    }

    // A speed-corrected recording in which nothing crosses the slit makes no band, and says why:
    // pictures came, so it is not that none did.
    void stillPicturesGiveNoSpeedCorrectedBand()
    {
        const QString folder = freshFolder("still");
        const QString still = folder + "/still.avi";
        fixtures::writePassingTexture(still, 40, cv::Size(96, 48), [](int) { return 0; });
        QProcess process;
        startRecording(process, folder, {"--camera", "0", "--speed", "auto", "--duration", "1s", "-o", "n.png"}, -1,
                       QStringLiteral("25"), still);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
                 QStringLiteral("camera request: 0 0x0 0\nNothing moved across the slit in the pictures of the camera 0, so "
                                "speed correction gave no band; nothing was written.\n"));
        QCOMPARE(filesIn(folder), QStringList{"still.avi"});
    }

    // Waiting for a slow camera's pictures, the recording wakes for them, for its log and for a
    // signal, which a thread waiting on it receives: nothing polls (a check for Ctrl-C every
    // 50 ms made 20 wake-ups a second on its own). Counted over three of the log's write-outs.
    void waitingRecordingWakesOnlyForItsWork()
    {
        const QString folder = freshFolder("idle");
        QProcess process;
        startRecording(process, folder, {"-q", "--camera", "0", "-o", "idle.png"}, -1, QStringLiteral("2"));
        QVERIFY(process.waitForStarted());
        QVERIFY(waitUntil([&] { return processWaitsFor(process.processId(), SIGINT); }));
        QVERIFY(waitForFlushes(folder, 1));
        QElapsedTimer clock;
        clock.start();
        const long long before = voluntarySwitches(process.processId());
        QVERIFY(waitForFlushes(folder, 3));
        const long long wakeUps = voluntarySwitches(process.processId()) - before;
        const double seconds = clock.elapsed() / 1000.0;
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        qInfo("%lld wake-ups in %.1f s at 2 pictures a second", wakeUps, seconds);
        // Each picture wakes the camera's pacing, the capture and the recording; the log wakes the
        // recording every 2 s. Polling would add 20 a second.
        QVERIFY2(wakeUps < std::llround(seconds * 20), qPrintable(QString::number(wakeUps)));
    }

    // A recording killed outright leaves its recovery log, which holds every band up to its
    // last write-out (they come every two seconds), exactly.
    void killedRecordingLeavesWhatItRecorded()
    {
        const QString folder = freshFolder("killed");
        QProcess process;
        startRecording(process, folder, {"--camera", "0", "--position", "3", "-o", "night.png"});
        QVERIFY(process.waitForStarted());
        // Some seconds of bands written out (a band is 192 bytes of pixels and its header).
        QVERIFY(waitUntil([&] { return logSize(folder) > 40 * 192; }, 30000));
        const qint64 written = logSize(folder);
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(10000));
        QVERIFY(!QFile::exists(folder + "/night.png"));

        const std::vector<RecoveryLog::Found> left = RecoveryLog::findLeftBehind(recoveryFolder(folder));
        QCOMPARE(left.size(), size_t(1));
        StripComposer restored;
        const Failure unread = RecoveryLog::restore(left.front().path, restored);
        QVERIFY2(!unread, qPrintable(unread.message()));
        const cv::Mat strip = restored.strip().picture();
        QVERIFY(strip.rows > 0);
        // All that was written out is there: at least the bands the log held before the kill (the
        // last perhaps cut short by it).
        const qint64 withHeaders = static_cast<qint64>((3 * frameSize.width + 64) * (strip.rows + 1) + 64);
        QVERIFY2(withHeaders >= written, qPrintable(QStringLiteral("%1 bands from a log of %2 bytes").arg(strip.rows).arg(written)));
        const QString problem = consecutiveFramesProblem(strip, 0, 0, 3);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(restored.times().count(), static_cast<long long>(strip.rows));
    }

    // --split-time writes the recording as pieces while it goes on, named with their first
    // band's time; joined in time order they are the whole recording.
    void rollingPiecesJoinIntoTheRecording_data()
    {
        QTest::addColumn<int>("side");
        QTest::newRow("standard") << 0;
        QTest::newRow("inverted") << 1;
    }
    void rollingPiecesJoinIntoTheRecording()
    {
        QFETCH(int, side);
        const QString folder = freshFolder("pieces");
        QProcess process;
        startRecording(process, folder,
                       {"--camera", "0", "--split-time", "1s", "--duration", "3.5s", "--side", side == 0 ? "standard" : "invert",
                        "-o", "night.png"});
        QVERIFY(process.waitForStarted());
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const bool someDropped = QString::fromLocal8Bit(process.readAllStandardError()).contains(QLatin1String("dropped"));
        const QStringList pieces = filesIn(folder, "night-*.png");
        QVERIFY2(pieces.size() >= 3, qPrintable(pieces.join(' ')));
        std::vector<cv::Mat> inTimeOrder;
        for (const QString& name : pieces) {
            QVERIFY2(QRegularExpression("^night-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.png$").match(name).hasMatch(),
                     qPrintable(name));
            inTimeOrder.push_back(fixtures::readRgb(folder + "/" + name));
        }
        if (side == 1)
            std::reverse(inTimeOrder.begin(), inTimeOrder.end());
        cv::Mat whole;
        cv::vconcat(inTimeOrder, whole);
        const QString problem = consecutiveFramesProblem(whole, 0, side, 0, 0, someDropped);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Each piece carries its own bands' times.
        QFile first(folder + "/" + pieces.first());
        QVERIFY(first.open(QIODevice::ReadOnly));
        const QByteArray bytes = first.readAll();
        BandTimes times;
        QVERIFY(BandTimes::fromCsv(readPngBandTimes(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), times));
        QCOMPARE(times.count(), static_cast<long long>(fixtures::readRgb(folder + "/" + pieces.first()).rows));
        QCOMPARE(filesIn(recoveryFolder(folder)), QStringList());
    }

    // --snapshot: while the camera records, the strip so far appears every T as one file that a
    // reader polling it always finds whole; each is the start of the final strip.
    void snapshotsStayCurrentWhileRecording()
    {
        const QString folder = freshFolder("snapshots");
        QProcess process;
        startRecording(process, folder,
                       {"--camera", "0", "--snapshot", "live.png", "--snapshot-every", "0.5s", "--duration", "4s", "-o",
                        "night.png"});
        QVERIFY(process.waitForStarted());
        std::vector<cv::Mat> seen;
        QByteArray last;
        // Polls as a web server would, every few milliseconds, until the recording ends.
        while (!process.waitForFinished(5)) {
            const QByteArray bytes = fixtures::bytesOf(folder + "/live.png");
            if (bytes.isEmpty() || bytes == last)
                continue;
            last = bytes;
            const cv::Mat picture = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
            QVERIFY2(!picture.empty() && bytes.endsWith(QByteArray::fromHex("49454e44ae426082")), "a whole PNG");
            seen.push_back(picture);
        }
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(seen.size() >= 4, qPrintable(QString::number(seen.size())));
        const cv::Mat strip = fixtures::readRgb(folder + "/night.png");
        cv::Mat stripBgr;
        cv::cvtColor(strip, stripBgr, cv::COLOR_RGB2BGR);
        int rowsBefore = 0;
        for (const cv::Mat& snapshot : seen) {
            QVERIFY(snapshot.rows > rowsBefore && snapshot.rows <= strip.rows);
            QVERIFY(fixtures::samePixels(snapshot, stripBgr.rowRange(0, snapshot.rows)));
            rowsBefore = snapshot.rows;
        }
        // The last snapshot is the strip as it ended.
        QCOMPARE(seen.back().rows, strip.rows);
    }

    // A snapshot that cannot be written is said once; the recording goes on and is written.
    // Snapshots that cannot be written (a full disk) are said once while the recording goes on;
    // the recording is written, and since the last snapshot is not the strip as it ended, the run
    // fails with that at its end.
    void unwritableSnapshotIsSaidOnce()
    {
        SmallDisk disk(0);
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.why()));
        const QString folder = freshFolder("snapshot-blocked");
        QProcess process;
        startRecording(process, folder,
                       {"--camera", "0", "--snapshot", disk.filePath("live.png"), "--snapshot-every", "0.2s", "--duration",
                        "2s", "-o", "night.png"});
        QVERIFY(process.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(err.count(QStringLiteral("Cannot write the snapshot")), 1);
        QVERIFY2(err.trimmed().endsWith("it is not the strip as it ended."), qPrintable(err));
        QVERIFY(!fixtures::readRgb(folder + "/night.png").empty());
    }

    // A camera that goes silent (unplugged) ends the recording with a message; the strip so far
    // is written.
    void silentCameraEndsTheRecordingAndKeepsTheStrip()
    {
        const QString folder = freshFolder("unplugged");
        QProcess process;
        startRecording(process, folder, {"--camera", "0", "-o", "night.png"}, 30);
        QVERIFY(process.waitForStarted());
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.contains("The camera 0 stopped sending pictures; the recording ends.\n"), qPrintable(err));
        const cv::Mat strip = fixtures::readRgb(folder + "/night.png");
        QCOMPARE(strip.rows, 30);
        const QString problem = consecutiveFramesProblem(strip, 0, 0, 0);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // What cannot be recorded is refused with a line, before the camera is opened where it can be;
    // a recording without a picture writes nothing.
    void refusedBeforeRecording_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("pictures"); // the stand-in camera's, -1 for no end
        QTest::addColumn<QString>("message");
        QTest::newRow("a file, not a camera") << QStringList{"--camera", "/etc/hostname", "-o", "n.png"} << -1
                                              << "Cannot open the camera /etc/hostname: it is not a camera.\n";
        QTest::newRow("no such device") << QStringList{"--camera", "/dev/video-none", "-o", "n.png"} << -1
                                        << "Cannot open the camera /dev/video-none: there is no such device.\n";
        QTest::newRow("output exists") << QStringList{"--camera", "0", "-o", "taken.png"} << -1
                                       << "taken.png already exists; --overwrite replaces it.\n";
        QTest::newRow("a file where the folder would be") << QStringList{"--camera", "0", "-o", "taken.png/n.png"} << -1
                                                          << "Cannot write taken.png/n.png: %1/taken.png is not a folder.\n";
        QTest::newRow("no camera answers") << QStringList{"--camera", "5", "-o", "n.png"} << -1
                                           << "camera request: 5 0x0 0\nCannot open the camera 5: there is no /dev/video5.\n";
        QTest::newRow("a band outside the picture") << QStringList{"--camera", "0", "--position", "48", "--duration", "1s", "-o", "n.png"}
                                                    << -1 << "camera request: 0 0x0 0\nThe band lies outside the camera's 64x48 picture; nothing was written.\n";
        QTest::newRow("a band outside the picture, speed corrected")
            << QStringList{"--camera", "0", "--position", "48", "--speed", "auto", "--duration", "1s", "-o", "n.png"} << -1
            << "camera request: 0 0x0 0\nThe band lies outside the camera's 64x48 picture; nothing was written.\n";
        QTest::newRow("a camera that sends nothing, in pieces")
            << QStringList{"--camera", "0", "--split-time", "1h", "-o", "n.png"} << 0
            << "camera request: 0 0x0 0\nThe camera 0 stopped sending pictures; the recording ends.\n"
               "No picture came from the camera 0; nothing was written.\n";
    }
    void refusedBeforeRecording()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, pictures);
        QFETCH(QString, message);
        const QString folder = freshFolder("refused");
        QFile taken(folder + "/taken.png");
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        QProcess process;
        startRecording(process, folder, arguments, pictures);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), message.contains("%1") ? message.arg(folder) : message);
        QCOMPARE(filesIn(folder), QStringList{"taken.png"});
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no output") << QStringList{"--camera", "0"};
        QTest::newRow("file option") << QStringList{"--camera", "0", "--step", "2", "-o", "n.png"};
        QTest::newRow("camera option for a video") << QStringList{"--duration", "10s", "clip.avi"};
    }
    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        const QString folder = freshFolder("usage");
        QProcess process;
        startRecording(process, folder, arguments);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.endsWith("Try 'varnel-cli --help' for more information.\n") && !err.contains("camera request"),
                 qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(CaptureTest)
#include "test_capture.moc"
