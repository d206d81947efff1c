// The recording under both front ends: the camera capture's queue, the recovery log and rolling
// pieces, driven without a window or a process.
#include "record/cameracapture.h"
#include "record/recording.h"
#include "smalldisk.h"
#include "testcamera.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {
// Bands of one column each, a second apart, joined to `recording`.
void joinBands(Recording& recording, int count, double firstSeconds = 1.8e9, bool atFront = false)
{
    fixtures::recordClockBands(
        [&](const cv::Mat& frame, SliceSettings slice, const BandOrigin& origin) {
            slice.side = atFront ? AppendSide::Invert : AppendSide::Standard;
            QVERIFY(recording.addBand(frame, slice, origin).band);
        },
        count, cv::Size(32, 24), firstSeconds, true, 1);
}

QStringList piecesIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("night-*.png")}, QDir::Files, QDir::Name);
}

cv::Mat joinedPieces(const QString& folder)
{
    std::vector<cv::Mat> pieces;
    for (const QString& name : piecesIn(folder))
        pieces.push_back(fixtures::readRgb(QDir(folder).filePath(name)));
    cv::Mat whole;
    if (!pieces.empty())
        cv::hconcat(pieces, whole);
    return whole;
}
} // namespace

class RecordingTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString small; // 320 x 240, 10 frames

private Q_SLOTS:
    void initTestCase()
    {
        initTestResources();
        small = dir.filePath("small.avi");
        fixtures::writeVideo(small, 10, cv::Size(320, 240));
    }

    // The queue holds at most 10 records; each further grab is dropped and the count is printed.
    // The camera is let go of before the end is told.
    void fullQueueDropsAndSaysHowMany()
    {
        std::FILE* log = std::tmpfile();
        auto live = std::make_shared<std::atomic<int>>(0);
        std::atomic<int> reportedWidth{0};
        std::atomic<int> queuedCalls{0};
        std::atomic<int> liveAtEnd{-1};
        CameraCapture::Events events;
        events.opened = [&](cv::Size size) {
            reportedWidth = size.width;
            return true;
        };
        events.frameQueued = [&] { ++queuedCalls; }; // nobody takes the pictures
        events.ended = [&] { liveAtEnd = live->load(); };
        {
            const std::string path = small.toStdString();
            CameraCapture capture([path, live] { return TestCamera::asCamera(path, 1000, 25, live); }, std::move(events),
                                  nullptr, 300, log);
            QVERIFY(waitUntil([&] { return liveAtEnd.load() != -1; }, 15000)); // the end is told
            QVERIFY(capture.hasEnded() && capture.wasLost());
            QCOMPARE(liveAtEnd.load(), 0);
            QCOMPARE(reportedWidth.load(), 320);
            QCOMPARE(capture.framesWaiting(), FrameQueue::capacity);
            QCOMPARE(queuedCalls.load(), static_cast<int>(FrameQueue::capacity));
            // Every record owns its picture.
            FrameRecord first, second;
            QVERIFY(capture.takeFrame(first) && capture.takeFrame(second));
            QVERIFY(first.img.data != second.img.data);
            QCOMPARE(capture.droppedFrames(), 15LL);
        }
        std::rewind(log);
        char line[32];
        int dropped = 0;
        while (std::fgets(line, sizeof line, log)) {
            QCOMPARE(QByteArray(line), QByteArray("10\n"));
            ++dropped;
        }
        std::fclose(log);
        QCOMPARE(dropped, 15);
    }

    // A camera that cannot be opened is told, and the capture ends without a picture.
    void cameraThatCannotOpenIsTold()
    {
        std::atomic<bool> refused{false};
        CameraCapture::Events events;
        events.cannotOpen = [&] { refused = true; };
        CameraCapture capture([] { return std::unique_ptr<LiveCamera>(); }, std::move(events));
        FrameRecord picture;
        QVERIFY(waitUntil([&] { return capture.hasEnded(); }));
        QVERIFY(refused);
        QVERIFY(!capture.wasLost());
        QVERIFY(!capture.waitFrame(picture, std::chrono::milliseconds(0)));
    }

    // A band the crash cut short is left out; the ones before it come back whole, with their
    // times. A file that is no log is refused.
    void recoveryLogLeavesOutACutBand()
    {
        QTemporaryDir folder;
        Recording recording;
        recording.setAutosaveFolder(folder.path());
        fixtures::recordClockBands(
            [&](const cv::Mat& frame, const SliceSettings& slice, const BandOrigin& origin) {
                QVERIFY(recording.addBand(frame, slice, origin).band);
            },
            12, cv::Size(32, 24), 1000.0, true, 2);
        QVERIFY(recording.flushLog());
        QFile log(recording.recoveryPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray bytes = log.readAll();
        const cv::Mat recorded = recording.composer().strip().picture();
        for (const int cut : {0, 10}) {
            const QString copy = folder.filePath(QStringLiteral("copy%1").arg(cut));
            QFile file(copy);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes.left(bytes.size() - cut)) == bytes.size() - cut);
            file.close();
            StripComposer restored;
            const Failure unread = RecoveryLog::restore(copy, restored);
            QVERIFY2(!unread, qPrintable(unread.message()));
            const int bands = cut == 0 ? 12 : 11;
            QCOMPARE(restored.times().count(), static_cast<long long>(bands));
            QCOMPARE(cv::norm(restored.strip().picture(), recorded.colRange(0, 2 * bands), cv::NORM_INF), 0.0);
            QCOMPARE(restored.times().origin(bands - 1).seconds, 1000.0 + bands - 1);
        }
        StripComposer none;
        const Failure unread = RecoveryLog::restore(small, none);
        QCOMPARE(unread.message(), QStringLiteral("it is damaged: it does not start as a recovery log does"));
        QVERIFY(QFileInfo::exists(small)); // only a log found in the recovery folder is ever set aside
        // A clean end leaves nothing.
        recording.dropLog();
        QCOMPARE(QDir(folder.path()).entryList({QStringLiteral("*.varnel-recovery")}, QDir::Files), QStringList());
    }

    // A recovered strip is the one recorded, kept in a log of its own from the same recording;
    // the file it came from is gone.
    void recoveredStripIsKeptInALogOfItsOwn()
    {
        QTemporaryDir folder;
        QString logPath;
        cv::Mat recorded;
        {
            Recording crashed;
            crashed.setAutosaveFolder(folder.path());
            joinBands(crashed, 8);
            QVERIFY(crashed.flushLog());
            logPath = crashed.recoveryPath();
            recorded = crashed.composer().strip().picture().clone();
        } // no dropLog(): what a crash leaves
        QVERIFY(QFile::exists(logPath));
        Recording later;
        const Failure unread = later.recover(logPath);
        QVERIFY2(!unread, qPrintable(unread.message()));
        QCOMPARE(cv::norm(later.composer().strip().picture(), recorded, cv::NORM_INF), 0.0);
        QVERIFY(!QFile::exists(logPath));
        QVERIFY(QFile::exists(later.recoveryPath()));
        QVERIFY(QFileInfo(later.recoveryPath()).fileName().startsWith(QFileInfo(logPath).completeBaseName()));
        later.dropLog();
    }

    // Pieces a second long: copied out of a strip that goes on whole, or each the strip itself,
    // emptied once written. Either way the pieces joined are the recording, and a piece's log
    // goes once the piece is safe.
    void rollingPiecesAreTheRecording_data()
    {
        QTest::addColumn<bool>("afresh");
        QTest::newRow("strip kept whole") << false;
        QTest::newRow("strip starts afresh") << true;
    }
    void rollingPiecesAreTheRecording()
    {
        QFETCH(bool, afresh);
        QTemporaryDir folder;
        QTemporaryDir logs;
        std::atomic<int> written{0};
        std::atomic<int> failed{0};
        Recording::Events events;
        events.pieceWritten = [&](const QString&, long long, const QString& error, bool) {
            ++(error.isEmpty() ? written : failed);
        };
        Recording recording(events);
        recording.setAutosaveFolder(logs.path());
        recording.setRollingPieces(folder.filePath("night.png"), StripFormat::Png, 3.0,
                                   afresh ? Recording::PieceMode::StartAfresh : Recording::PieceMode::KeepStrip);
        std::vector<cv::Mat> bands;
        fixtures::recordClockBands(
            [&](const cv::Mat& frame, const SliceSettings& slice, const BandOrigin& origin) {
                QVERIFY(recording.addBand(frame, slice, origin).band);
                bands.push_back(recording.composer().strip().picture().colRange(
                    recording.composer().strip().cols() - 1, recording.composer().strip().cols()).clone());
            },
            10, cv::Size(32, 24), 1.8e9, true, 1);
        recording.endPiece();
        recording.waitForPieces();
        QCOMPARE(failed.load(), 0);
        QCOMPARE(written.load(), 4); // 3 + 3 + 3 + 1 seconds
        QCOMPARE(piecesIn(folder.path()).size(), 4);
        cv::Mat whole;
        cv::hconcat(bands, whole);
        QCOMPARE(cv::norm(joinedPieces(folder.path()), whole, cv::NORM_INF), 0.0);
        QCOMPARE(recording.composer().times().count(), afresh ? 0LL : 10LL);
        if (afresh) // each piece's log went with it
            QCOMPARE(QDir(logs.path()).entryList(QDir::Files), QStringList());
        recording.dropLog();
    }

    // A piece that cannot be written keeps its bands' log for recovery and says so.
    void unwrittenPieceKeepsItsLog()
    {
        QTemporaryDir logs;
        std::atomic<int> kept{0};
        Recording::Events events;
        events.pieceWritten = [&](const QString&, long long, const QString& error, bool keptForRecovery) {
            if (!error.isEmpty() && keptForRecovery)
                ++kept;
        };
        Recording recording(events);
        recording.setAutosaveFolder(logs.path());
        recording.setRollingPieces(dir.filePath("no such folder/night.png"), StripFormat::Png, 100.0,
                                   Recording::PieceMode::StartAfresh);
        joinBands(recording, 5);
        recording.endPiece();
        recording.waitForPieces();
        QCOMPARE(kept.load(), 1);
        const std::vector<RecoveryLog::Found> left = RecoveryLog::findLeftBehind(logs.path());
        QCOMPARE(left.size(), std::size_t(1));
        QCOMPARE(left.front().bands, 5LL);
    }

    // A disk that cannot take the log stops autosave, said once; the strip goes on growing.
    void fullDiskStopsAutosaveOnly()
    {
        SmallDisk disk(0);
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.why()));
        int told = 0;
        Recording::AutosaveFailure failure;
        Recording recording(Recording::Events{[&](const Recording::AutosaveFailure& said) {
            ++told;
            failure = said;
        }, {}});
        recording.setAutosaveFolder(disk.filePath("recovery"));
        joinBands(recording, 3);
        recording.flushLog();
        joinBands(recording, 3, 2e9);
        recording.flushLog();
        QCOMPARE(told, 1);
        QVERIFY2(failure.where.startsWith(disk.filePath("recovery")), qPrintable(failure.where));
        QVERIFY(!failure.reason.isEmpty());
        QCOMPARE(recording.autosaveFolder(), QString());
        QCOMPARE(recording.composer().times().count(), 6LL);
    }
};

QTEST_GUILESS_MAIN(RecordingTest)
#include "test_recording.moc"
