// A fixed camera as a line-scan camera: bands to the subject's speed, race time from the start
// signal, and strips written while they are made.
#include "output/pngwriter.h"
#include "record/recording.h"
#include "testsupport.h"
#include "time/bandtimes.h"
#include "time/timescale.h"
#include "videofixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
const cv::Size windowSize(320, 120);
const double framesPerSecond = 25;
// Where the still scenery of the platform video begins: below it, nothing moves.
const int platformFrom = 80;

// The subject's speed at frame n (pixels moved towards the left by the next frame): slow starts,
// hard accelerations, slowing down to stops of over a second, fractions of a pixel.
double speedAt(int n)
{
    static const std::vector<std::pair<int, double>> keys{
        {0, 0.3}, {40, 0.3}, {120, 11}, {160, 11}, {215, 0}, {250, 0}, {290, 4.2}, {330, 2.5}, {380, 0.3},
        {420, 0.3}, {435, 0}, {470, 0}, {520, 7.3}, {570, 7.3}};
    for (size_t k = 1; k < keys.size(); ++k)
        if (n <= keys[k].first) {
            const double t = double(n - keys[k - 1].first) / (keys[k].first - keys[k - 1].first);
            return keys[k - 1].second + t * (keys[k].second - keys[k - 1].second);
        }
    return keys.back().second;
}
const int subjectFrames = 570;

// Where the subject is at each frame: its panorama column at the window's left edge.
std::vector<double> positions()
{
    std::vector<double> at{0};
    for (int n = 0; n + 1 < subjectFrames; ++n)
        at.push_back(at.back() + speedAt(n));
    return at;
}

// A wide grey picture with texture, shapes and numbers, soft enough to move by fractions of a pixel.
cv::Mat panorama(int width)
{
    cv::Mat picture(windowSize.height, width, CV_8UC1);
    cv::RNG random(1234);
    random.fill(picture, cv::RNG::UNIFORM, 40, 200);
    cv::GaussianBlur(picture, picture, cv::Size(0, 0), 2.0);
    for (int x = 0; x < width; x += 37) {
        const int y = random.uniform(10, windowSize.height - 10);
        cv::circle(picture, cv::Point(x, y), random.uniform(4, 16), cv::Scalar(random.uniform(0, 255)), -1, cv::LINE_AA);
        cv::rectangle(picture, cv::Rect(x + 11, random.uniform(0, windowSize.height - 20), 9, 18),
                      cv::Scalar(random.uniform(0, 255)), -1, cv::LINE_AA);
    }
    for (int x = 0; x < width; x += 90)
        cv::putText(picture, std::to_string(x), cv::Point(x + 4, 60), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(250), 2,
                    cv::LINE_AA);
    cv::GaussianBlur(picture, picture, cv::Size(0, 0), 0.8);
    return picture;
}

// The window on the panorama at a fractional position, as a camera sees it pass.
cv::Mat windowAt(const cv::Mat& wide, double left)
{
    cv::Mat grey;
    const cv::Matx23d shift(1, 0, -left, 0, 1, 0);
    cv::warpAffine(wide, grey, shift, windowSize, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::Mat frame;
    cv::cvtColor(grey, frame, cv::COLOR_GRAY2BGR);
    return frame;
}

struct Reconstruction {
    double length = 0;      // the strip's, in columns
    double meanError = 0;   // of all pieces, in grey levels
    double worstPiece = 0;
    int worstShift = 0;     // the largest shift any piece needed to align
};

// The strip cut in pieces of `width` columns, each aligned on the panorama near where it belongs.
Reconstruction compare(const cv::Mat& strip, const cv::Mat& wide, int slit, int width = 200)
{
    Reconstruction found;
    found.length = strip.cols;
    cv::Mat grey;
    cv::cvtColor(strip, grey, cv::COLOR_RGB2GRAY);
    double sum = 0;
    int pieces = 0;
    for (int start = 0; start + width <= grey.cols; start += width) {
        const cv::Mat piece = grey.colRange(start, start + width);
        double best = 1e9;
        int bestShift = 0;
        for (int shift = -60; shift <= 60; ++shift) {
            const int at = slit + start + shift;
            if (at < 0 || at + width > wide.cols)
                continue;
            const double error = cv::norm(piece, wide.colRange(at, at + width), cv::NORM_L1) / piece.total();
            if (error < best) {
                best = error;
                bestShift = shift;
            }
        }
        sum += best;
        ++pieces;
        found.worstPiece = std::max(found.worstPiece, best);
        found.worstShift = std::max(found.worstShift, std::abs(bestShift));
    }
    found.meanError = pieces > 0 ? sum / pieces : 1e9;
    return found;
}
} // namespace

class LineScanTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void speedCorrectedStripKeepsTheSubjectsProportions_data();
    void speedCorrectedStripKeepsTheSubjectsProportions();
    void videoWithoutMotionIsRefused();
    void motionAlongTheSlitIsNoSpeed_data();
    void motionAlongTheSlitIsNoSpeed();
    void motionAgainstTheRunIsLeftOutAndSaid();
    void groundPassedAgainAddsNothing();
    void motionTableFollowsTheFilesTimesAndTheStep_data();
    void motionTableFollowsTheFilesTimesAndTheStep();
    void motionTablesThatCannotBeTrustedAreRefused_data();
    void motionTablesThatCannotBeTrustedAreRefused();
    void cameraRecordingCorrectsSpeedAsAFileDoes();
    void fileSnapshotsEndAsTheStrip_data();
    void fileSnapshotsEndAsTheStrip();
    void startSignalSetsTimeZero_data();
    void startSignalSetsTimeZero();
    void zeroAudioNeedsSound();
    void startSignalIsLookedForWhereAsked_data();
    void startSignalIsLookedForWhereAsked();
    void zeroPastTheEndIsTakenAndTold();
    void raceRulerCountsInHundredths();

private:
    QTemporaryDir dir;
    QString passing;
    QString passingUpwards; // the same, turned: the subject passes upwards
    QString passingPlatform; // the same, with still scenery (a platform) across its lowest third
    cv::Mat wide;
    std::vector<double> travel;
    QString pan;      // 2 pixels a frame for 4 s, then 8, for 8 s
    QString panTable; // its exact motion
};

void LineScanTest::initTestCase()
{
    QVERIFY(dir.isValid());
    travel = positions();
    wide = panorama(static_cast<int>(travel.back()) + windowSize.width + 40);
    passing = dir.filePath(QStringLiteral("passing.avi"));
    fixtures::writeVideo(passing, subjectFrames, windowSize, [&](int n) { return windowAt(wide, travel[static_cast<size_t>(n)]); });
    passingUpwards = dir.filePath(QStringLiteral("passing-upwards.avi"));
    fixtures::writeVideo(passingUpwards, subjectFrames, cv::Size(windowSize.height, windowSize.width), [&](int n) {
        cv::Mat turned;
        cv::transpose(windowAt(wide, travel[static_cast<size_t>(n)]), turned);
        return turned;
    });
    passingPlatform = dir.filePath(QStringLiteral("passing-platform.avi"));
    const cv::Mat platform = windowAt(wide, 1000).rowRange(platformFrom, windowSize.height).clone();
    fixtures::writeVideo(passingPlatform, subjectFrames, windowSize, [&](int n) {
        cv::Mat frame = windowAt(wide, travel[static_cast<size_t>(n)]);
        platform.copyTo(frame.rowRange(platformFrom, windowSize.height));
        return frame;
    });
    pan = dir.filePath(QStringLiteral("pan.avi"));
    const auto panAt = [](int n) { return n <= 100 ? 2.0 * n : 200.0 + 8.0 * (n - 100); };
    fixtures::writeVideo(pan, 200, windowSize, [&](int n) { return windowAt(wide, panAt(n)); });
    panTable = dir.filePath(QStringLiteral("pan.csv"));
    QFile panFile(panTable);
    QVERIFY(panFile.open(QIODevice::WriteOnly));
    panFile.write("time,pixels_per_frame\n0,0\n");
    for (int n = 1; n < 200; ++n)
        panFile.write(QStringLiteral("%1,%2\n").arg(n / framesPerSecond, 0, 'f', 6).arg(panAt(n) - panAt(n - 1)).toUtf8());
    panFile.close();
    QFile table(dir.filePath(QStringLiteral("true-speeds.csv")));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write("time,pixels_per_frame\n0,0\n");
    for (int n = 1; n < subjectFrames; ++n)
        table.write(QStringLiteral("%1,%2\n").arg(n / framesPerSecond, 0, 'f', 6).arg(speedAt(n - 1), 0, 'f', 6).toUtf8());
}

void LineScanTest::speedCorrectedStripKeepsTheSubjectsProportions_data()
{
    QTest::addColumn<QString>("speed");
    QTest::addColumn<bool>("rows");
    QTest::addColumn<double>("meanAtMost");
    QTest::addColumn<double>("pieceAtMost");
    QTest::addColumn<bool>("platform");
    QTest::newRow("measured") << QStringLiteral("auto") << false << 3.0 << 8.0 << false;
    QTest::newRow("from a table") << dir.filePath(QStringLiteral("true-speeds.csv")) << false << 2.0 << 8.0 << false;
    QTest::newRow("measured, passing upwards") << QStringLiteral("auto") << true << 3.0 << 8.0 << false;
    // What does not move is no motion: the platform in a third of the window changes nothing.
    QTest::newRow("measured, past a still platform") << QStringLiteral("auto") << false << 3.0 << 8.0 << true;
}

void LineScanTest::speedCorrectedStripKeepsTheSubjectsProportions()
{
    QFETCH(QString, speed);
    QFETCH(bool, rows);
    QFETCH(double, meanAtMost);
    QFETCH(double, pieceAtMost);
    QFETCH(bool, platform);
    const QString folder = freshFolder(dir, QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').remove(','));
    // Passing upwards: the same frames turned, cut in rows; the strip turned back is the same panorama.
    const QString input = rows ? passingUpwards : platform ? passingPlatform : passing;
    const ProgramRun run = runCli({input, "--direction", rows ? "rows" : "columns", "--position",
                                   "center", "--speed", speed, "--speed-log", "log.csv", "--times", "times.csv", "-o",
                                   "strip.png"},
                                  folder);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    cv::Mat strip = fixtures::readRgb(folder + QStringLiteral("/strip.png"));
    QVERIFY(!strip.empty());
    if (rows)
        cv::transpose(strip, strip);
    const double distance = travel.back() - travel.front();
    // The subject is what passed: the platform's rows are its own picture, over and over.
    const int subjectRows = platform ? platformFrom : windowSize.height;
    const Reconstruction found = compare(strip.rowRange(0, subjectRows), wide.rowRange(0, subjectRows), (windowSize.width - 1) / 2);
    qInfo("length %.0f of %.1f, mean error %.2f, worst piece %.2f, largest shift %d", found.length, distance,
          found.meanError, found.worstPiece, found.worstShift);
    QVERIFY2(std::fabs(found.length - distance) <= distance / 100, "the strip's length is the distance travelled");
    QVERIFY(found.meanError <= meanAtMost);
    QVERIFY(found.worstPiece <= pieceAtMost);

    // The stops add no column: no band comes from a frame well inside one.
    const QStringList bands = QString::fromUtf8(fixtures::bytesOf(folder + QStringLiteral("/times.csv"))).split('\n');
    for (const QString& line : bands) {
        const QStringList fields = line.split(',');
        if (fields.size() < 3 || fields[0] == QLatin1String("band") || line.startsWith('#'))
            continue;
        const int frame = fields[1].toInt();
        QVERIFY2(!(frame > 218 && frame < 248) && !(frame > 437 && frame < 468), qPrintable(line));
    }
    // Each band's place on the strip is in the table: its lines follow one another to the end.
    long long nextLine = 0;
    for (const QString& line : bands) {
        const QStringList fields = line.split(',');
        if (line.startsWith('#') || fields.size() < 5 || fields[0] == QLatin1String("band"))
            continue;
        QCOMPARE(fields[3].toLongLong(), nextLine);
        nextLine += fields[4].toLongLong();
    }
    QVERIFY(bands.contains(QStringLiteral("band,frame,time,line,lines")));
    QCOMPARE(nextLine, static_cast<long long>(strip.cols)); // turned back above when in rows
    // The motion table holds a line per frame, and reads back.
    const QStringList log = QString::fromUtf8(fixtures::bytesOf(folder + QStringLiteral("/log.csv"))).trimmed().split('\n');
    QCOMPARE(log.value(0), QStringLiteral("time,pixels_per_frame,confidence"));
    QCOMPARE(log.size(), subjectFrames + 1);
    for (const QString& line : log.mid(1)) {
        const double confidence = line.section(QLatin1Char(','), 2, 2).toDouble();
        QVERIFY2(confidence >= 0 && confidence <= 1, qPrintable(line));
    }
    if (speed == QLatin1String("auto")) {
        const ProgramRun again = runCli({input, "--direction", rows ? "rows" : "columns",
                                         "--position", "center", "--speed", "log.csv", "-o", "again.png"},
                                        folder);
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        // The table read back gives the strip again (to the rounding of its numbers).
        cv::Mat fromLog = fixtures::readRgb(folder + QStringLiteral("/again.png"));
        if (rows)
            cv::transpose(fromLog, fromLog);
        const Reconstruction replayed =
            compare(fromLog.rowRange(0, subjectRows), wide.rowRange(0, subjectRows), (windowSize.width - 1) / 2);
        QVERIFY(std::abs(replayed.length - found.length) <= 1);
        QVERIFY(std::fabs(replayed.meanError - found.meanError) <= 0.1);
    }
}

void LineScanTest::videoWithoutMotionIsRefused()
{
    const QString still = dir.filePath(QStringLiteral("still.avi"));
    fixtures::writeVideo(still, 30, windowSize, [&](int) { return windowAt(wide, 100); });
    const QString folder = freshFolder(dir, QStringLiteral("still"));
    const ProgramRun run = runCli({still, "--direction", "columns", "--position", "center", "--speed", "auto", "-o", "strip.png"},
                                  folder);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("nothing moved across the slit")), qPrintable(run.err));
    QVERIFY(filesIn(folder).isEmpty());
}

// A subject that passes along the slit rather than across it moves nothing across it: what the
// meter finds across the slit then is noise, and the run says where the picture did move.
void LineScanTest::motionAlongTheSlitIsNoSpeed_data()
{
    QTest::addColumn<bool>("upwards");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("said");
    QTest::newRow("moving left past a slit of rows") << false << "rows" << "the picture moved left, along it, so speed "
                                                                          "correction gives no band; --direction columns";
    QTest::newRow("moving up past a slit of columns") << true << "columns" << "the picture moved up, along it, so speed "
                                                                              "correction gives no band; --direction rows";
}

void LineScanTest::motionAlongTheSlitIsNoSpeed()
{
    QFETCH(bool, upwards);
    QFETCH(QString, direction);
    QFETCH(QString, said);
    const QString folder = freshFolder(dir, QStringLiteral("along-") + direction);
    const ProgramRun run = runCli({upwards ? passingUpwards : passing, "--direction", direction, "--position", "center",
                                   "--speed", "auto", "-o", "strip.png"},
                                  folder);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("nothing moved across the slit: ") + said), qPrintable(run.err));
    QVERIFY(filesIn(folder).isEmpty());
}

// A subject that backs up: only the direction most of the motion went gives bands, and the
// frames that went the other way are counted.
void LineScanTest::motionAgainstTheRunIsLeftOutAndSaid()
{
    const QString shunting = dir.filePath(QStringLiteral("shunting.avi"));
    // 40 frames 3 pixels a frame leftwards, then 20 frames 2 pixels a frame back.
    const auto at = [](int n) { return n <= 40 ? 3.0 * n : 120.0 - 2.0 * (n - 40); };
    fixtures::writeVideo(shunting, 60, windowSize, [&](int n) { return windowAt(wide, at(n)); });
    const QString folder = freshFolder(dir, QStringLiteral("shunting"));
    const ProgramRun run = runCli({shunting, "--direction", "columns", "--position", "center", "--speed", "auto", "-o", "strip.png"},
                                  folder);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("frames moved against the direction most of the motion went and gave no band")),
             qPrintable(run.err));
    const cv::Mat strip = fixtures::readRgb(folder + QStringLiteral("/strip.png"));
    QVERIFY2(std::abs(strip.cols - 120) <= 4, qPrintable(QString::number(strip.cols)));
}

// A subject that backs up and comes forward again: the ground that passed the slit once gives
// no band when it passes again, so the strip is the panorama once over.
void LineScanTest::groundPassedAgainAddsNothing()
{
    const QString shunting = dir.filePath(QStringLiteral("back-and-forth.avi"));
    // 3 pixels a frame leftwards to 120, 2 back to 80, then 3 on to 170.
    const auto at = [](int n) { return n <= 40 ? 3.0 * n : n <= 60 ? 120.0 - 2.0 * (n - 40) : 80.0 + 3.0 * (n - 60); };
    fixtures::writeVideo(shunting, 91, windowSize, [&](int n) { return windowAt(wide, at(n)); });
    const QString folder = freshFolder(dir, QStringLiteral("back-and-forth"));
    const ProgramRun run = runCli({shunting, "--direction", "columns", "--position", "center", "--speed", "auto", "-o", "strip.png"},
                                  folder);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const cv::Mat strip = fixtures::readRgb(folder + QStringLiteral("/strip.png"));
    QVERIFY2(std::abs(strip.cols - 170) <= 4, qPrintable(QString::number(strip.cols)));
    const Reconstruction found = compare(strip, wide, (windowSize.width - 1) / 2, 80);
    QVERIFY2(found.worstPiece <= 3 && found.worstShift <= 3,
             qPrintable(QStringLiteral("worst piece %1, shift %2").arg(found.worstPiece).arg(found.worstShift)));
}

// A motion table's times are the file's, whatever --from says; a step takes the motion of every
// frame it skips.
void LineScanTest::motionTableFollowsTheFilesTimesAndTheStep_data()
{
    QTest::addColumn<QStringList>("range");
    QTest::addColumn<int>("columns");
    QTest::newRow("from 5 s") << QStringList{"--from", "5s"} << 75 * 8;
    QTest::newRow("every other frame") << QStringList{"--step", "2"} << 1000;
    QTest::newRow("the whole file") << QStringList() << 1000;
}

void LineScanTest::motionTableFollowsTheFilesTimesAndTheStep()
{
    QFETCH(QStringList, range);
    QFETCH(int, columns);
    const QString folder = freshFolder(dir, QStringLiteral("pan"));
    const ProgramRun run = runCli(QStringList{pan, "--direction", "columns", "--position", "center", "--speed", panTable, "-o",
                                              "strip.png"} + range,
                                  folder);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const cv::Mat strip = fixtures::readRgb(folder + QStringLiteral("/strip.png"));
    QVERIFY2(std::abs(strip.cols - columns) <= columns / 50 + 8,
             qPrintable(QStringLiteral("%1 columns, not %2").arg(strip.cols).arg(columns)));
}

// A table that does not cover the frames, moves a frame further than the frame is long, or was
// written with decimal commas is refused with its reason, never taken for what it is not.
void LineScanTest::motionTablesThatCannotBeTrustedAreRefused_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QByteArray shortTable = "time,pixels_per_frame\n0,0\n";
    for (int n = 1; n < 100; ++n)
        shortTable += QStringLiteral("%1,2\n").arg(n / framesPerSecond, 0, 'f', 6).toUtf8();
    QTest::newRow("shorter than the video") << shortTable << 1
                                            << "the motion table ends at 3.960 s, before the frame at 4.000 s";
    QTest::newRow("a motion past the frame") << QByteArray("time,pixels_per_frame\n0,0\n0.04,2\n0.08,1e7\n8,2\n") << 1
                                             << "line 4 of the motion table moves 1e+07 pixels a frame, more than the frame's 320";
    QTest::newRow("a motion past any number") << QByteArray("time,pixels_per_frame\n0,0\n0.04,1e300\n8,2\n") << 1
                                              << "line 3 of the motion table moves 1e+300 pixels a frame";
    QTest::newRow("decimal commas") << QByteArray("time,pixels_per_frame\n0,04,2,5\n") << 2
                                    << "line 2 has 4 fields where the header has 2";
}

void LineScanTest::motionTablesThatCannotBeTrustedAreRefused()
{
    QFETCH(QByteArray, table);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const QString folder = freshFolder(dir, QStringLiteral("bad-table"));
    QFile file(folder + QStringLiteral("/t.csv"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(table) == table.size());
    file.close();
    // Within 600 MB: a motion of gigabytes of lines is refused before it costs them.
    const ProgramRun run =
        runCliWithin({pan, "--direction", "columns", "--position", "center", "--speed", "t.csv", "-o", "strip.png"}, folder, 600);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/strip.png")));
}

// A camera's recording (the window's and varnel-cli --camera's) corrects the speed as a file's
// run does: the same frames give the same strip.
void LineScanTest::cameraRecordingCorrectsSpeedAsAFileDoes()
{
    const QString folder = freshFolder(dir, QStringLiteral("camera-speed"));
    const ProgramRun run = runCli({passing, "--direction", "columns", "--position", "159", "--speed", "auto", "-o", "strip.png"},
                                  folder);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    Recording recording;
    recording.setSpeedCorrection(SpeedCorrection());
    SliceSettings slit;
    slit.position = 159;
    slit.direction = Direction::Columns;
    for (int n = 0; n < subjectFrames; ++n) {
        BandOrigin origin;
        origin.frame = n;
        origin.seconds = n / framesPerSecond;
        recording.addBand(windowAt(wide, travel[static_cast<size_t>(n)]), slit, origin);
    }
    recording.endOfFrames();
    QVERIFY(fixtures::samePixels(recording.composer().strip().picture(), fixtures::readRgb(folder + QStringLiteral("/strip.png"))));

    // Each line of a band has its own time, from its frame's towards the next frame's.
    const BandTimes& times = recording.composer().times();
    long long thick = 0;
    while (thick < times.count() && times.thickness(thick) < 4)
        ++thick;
    QVERIFY(thick < times.count());
    const BandOrigin& band = times.origin(thick);
    const BandOrigin third = times.originAt(static_cast<double>(times.start(thick) + 2));
    QCOMPARE(third.frame, band.frame);
    QVERIFY(band.secondsPerLine > 0);
    QVERIFY(std::fabs(third.seconds - (band.seconds + 2 * band.secondsPerLine)) < 1e-9);
    QVERIFY(band.seconds >= band.frame / framesPerSecond && third.seconds < (band.frame + 1) / framesPerSecond);
}

// --snapshot with a file: the last snapshot is the strip as the run made it, or its latest bands.
void LineScanTest::fileSnapshotsEndAsTheStrip_data()
{
    QTest::addColumn<QStringList>("length");
    QTest::addColumn<int>("columns");
    QTest::newRow("whole") << QStringList() << 0;
    QTest::newRow("latest 50 bands") << QStringList{"--snapshot-length", "50"} << 50;
}

void LineScanTest::fileSnapshotsEndAsTheStrip()
{
    QFETCH(QStringList, length);
    QFETCH(int, columns);
    const QString folder = freshFolder(dir, QStringLiteral("snapshot-%1").arg(columns));
    const ProgramRun run = runCli(QStringList{passing, "--direction", "columns", "--snapshot", "live.png", "--snapshot-every",
                                              "1m", "-o", "strip.png"} + length,
                                  folder);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const cv::Mat strip = fixtures::readRgb(folder + QStringLiteral("/strip.png"));
    const cv::Mat snapshot = fixtures::readRgb(folder + QStringLiteral("/live.png"));
    QCOMPARE(strip.cols, subjectFrames);
    QVERIFY(fixtures::samePixels(snapshot, columns > 0 ? strip.colRange(strip.cols - columns, strip.cols) : strip));
}

namespace {
// A mono 48 kHz WAV of `seconds`: low noise, and a 1 kHz tone burst from sample `burstStart` for a
// tenth of a second; with `swelling`, before it a 440 Hz tone that swells from 1.0 s to 1.6 s.
QByteArray toneBurstWav(double seconds, long long burstStart, bool swelling = false)
{
    const int rate = 48000;
    const int samples = static_cast<int>(seconds * rate);
    QByteArray data;
    cv::RNG random(99);
    for (int n = 0; n < samples; ++n) {
        double value = random.gaussian(0.003);
        if (n >= burstStart && n < burstStart + rate / 10)
            value += 0.5 * std::sin(2 * M_PI * 1000.0 * (n - burstStart) / rate);
        if (const double at = static_cast<double>(n) / rate; swelling && at >= 1.0 && at < 1.6)
            value += 0.3 * (at - 1.0) / 0.6 * std::sin(2 * M_PI * 440.0 * at);
        const auto sample = static_cast<qint16>(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
        data.append(static_cast<char>(sample & 0xff)).append(static_cast<char>((sample >> 8) & 0xff));
    }
    const auto word = [](quint32 value, int bytes) {
        QByteArray out;
        for (int k = 0; k < bytes; ++k)
            out.append(static_cast<char>((value >> (8 * k)) & 0xff));
        return out;
    };
    return "RIFF" + word(36 + data.size(), 4) + "WAVEfmt " + word(16, 4) + word(1, 2) + word(1, 2) + word(rate, 4) +
           word(rate * 2, 4) + word(2, 2) + word(16, 2) + "data" + word(data.size(), 4) + data;
}
} // namespace

void LineScanTest::startSignalSetsTimeZero_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("audioCodec");
    QTest::newRow("PCM in QuickTime") << QStringLiteral("mov") << QStringLiteral("pcm_s16le");
    QTest::newRow("AAC in MP4") << QStringLiteral("mp4") << QStringLiteral("aac");
}

// A clip with a tone burst over low noise from sample 112,589 (2.345604 s): the race's zero.
void LineScanTest::startSignalSetsTimeZero()
{
    QFETCH(QString, container);
    QFETCH(QString, audioCodec);
    const long long burst = 112589;
    const double signal = burst / 48000.0;
    const QString folder = freshFolder(dir, QStringLiteral("zero-") + container);
    QFile wav(folder + QStringLiteral("/tone.wav"));
    QVERIFY(wav.open(QIODevice::WriteOnly));
    wav.write(toneBurstWav(5, burst));
    wav.close();
    const QString clip = folder + QStringLiteral("/race.") + container;
    QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25", "-i", wav.fileName(), "-t", "5", "-c:v",
                                   "libx264", "-c:a", audioCodec, clip}));
    const ProgramRun run = runCli({clip, "--zero", "audio", "--times", "times.csv", "-o", "strip.png"}, folder);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("start signal at 0:02.346")), qPrintable(run.out));

    BandTimes fromTable;
    QVERIFY(BandTimes::fromCsv(fixtures::bytesOf(folder + QStringLiteral("/times.csv")).toStdString(), fromTable));
    QVERIFY(fromTable.zero());
    qInfo("zero found at %.6f s, the burst starts at %.6f s", *fromTable.zero(), signal);
    QVERIFY(std::fabs(*fromTable.zero() - signal) <= 0.0005);
    // Race times: negative before the start, from the zero after it; the PNG carries the same.
    const QStringList lines = QString::fromUtf8(fixtures::bytesOf(folder + QStringLiteral("/times.csv"))).split('\n');
    const int header = static_cast<int>(lines.indexOf(QStringLiteral("band,frame,time")));
    QVERIFY(header > 0);
    QCOMPARE(lines.at(header + 1).section(',', 2).toDouble(), std::round(-*fromTable.zero() * 1e6) / 1e6);
    QCOMPARE(lines.at(header + 1 + 100).section(',', 2).toDouble(), std::round((4.0 - *fromTable.zero()) * 1e6) / 1e6);
    const QByteArray png = fixtures::bytesOf(folder + QStringLiteral("/strip.png"));
    QCOMPARE(QString::fromStdString(readPngBandTimes(std::vector<std::uint8_t>(png.begin(), png.end()))),
             QString::fromUtf8(fixtures::bytesOf(folder + QStringLiteral("/times.csv"))));
    QCOMPARE(fromTable.shownTime(fromTable.origin(0)), QStringLiteral("-0:02.346"));
}

// Race time may start after the clip: a zero past its end is taken (every time is before it),
// and told.
void LineScanTest::zeroPastTheEndIsTakenAndTold()
{
    const QString folder = freshFolder(dir, QStringLiteral("late-zero"));
    const ProgramRun run = runCli({pan, "--zero", "99", "--times", "t.csv", "-o", "strip.png"}, folder);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("the zero at 1:39.000 lies past the end of the file (0:08.000)")), qPrintable(run.err));
    BandTimes times;
    QVERIFY(BandTimes::fromCsv(fixtures::bytesOf(folder + QStringLiteral("/t.csv")).toStdString(), times));
    QCOMPARE(times.zero().value_or(0), 99.0);
}

// A tone that swells before the start beep is the first loud sound: a search from a time on
// passes over it.
void LineScanTest::startSignalIsLookedForWhereAsked_data()
{
    QTest::addColumn<QString>("zero");
    QTest::addColumn<double>("found"); // negative: none, and `said` says why
    QTest::addColumn<double>("within");
    QTest::addColumn<QString>("said");
    QTest::newRow("the whole sound: the swelling tone") << "audio" << 1.3 << 0.3 << "";
    QTest::newRow("from 2 to 3 s") << "audio:2-3" << 112589 / 48000.0 << 0.0005 << "";
    QTest::newRow("from 2 s on") << "audio:0:02-" << 112589 / 48000.0 << 0.0005 << "";
    QTest::newRow("where there is none") << "audio:3-4.5" << -1.0 << 0.0
                                         << "Cannot find the start signal in race.mov: no sound between 3.000 s and "
                                            "4.500 s rises clearly above its noise.";
}

void LineScanTest::startSignalIsLookedForWhereAsked()
{
    QFETCH(QString, zero);
    QFETCH(double, found);
    QFETCH(double, within);
    QFETCH(QString, said);
    const QString folder = freshFolder(dir, QStringLiteral("search-") + QString::number(QTest::currentDataTag()[0]));
    QFile wav(folder + QStringLiteral("/tone.wav"));
    QVERIFY(wav.open(QIODevice::WriteOnly));
    wav.write(toneBurstWav(5, 112589, true));
    wav.close();
    QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25", "-i", wav.fileName(), "-t", "5", "-c:v",
                                   "libx264", "-c:a", "pcm_s16le", folder + QStringLiteral("/race.mov")}));
    const ProgramRun run = runCli({"race.mov", "--zero", zero, "--times", "times.csv", "-o", "strip.png"}, folder);
    if (found < 0) {
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        return;
    }
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    BandTimes times;
    QVERIFY(BandTimes::fromCsv(fixtures::bytesOf(folder + QStringLiteral("/times.csv")).toStdString(), times));
    QVERIFY(times.zero());
    QVERIFY2(std::fabs(*times.zero() - found) <= within, qPrintable(QString::number(*times.zero(), 'f', 6)));
}

void LineScanTest::zeroAudioNeedsSound()
{
    const QString folder = freshFolder(dir, QStringLiteral("no-sound"));
    const ProgramRun run = runCli({passing, "--zero", "audio", "-o", "strip.png"}, folder);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("Cannot find the start signal in")) && run.err.contains(QStringLiteral("it has no sound")),
             qPrintable(run.err));
    QVERIFY(filesIn(folder).isEmpty());
}

// A race's time scale zoomed far in: marks every hundredth at most, in race time (negative before
// the start), never in frames.
void LineScanTest::raceRulerCountsInHundredths()
{
    BandTimes times;
    for (int k = 0; k < 400; ++k) {
        BandOrigin origin;
        origin.frame = k;
        origin.seconds = k / 250.0; // a 250 fps camera
        times.add(origin, 1, false);
    }
    times.setZero(0.5);
    const std::vector<TimeTick> ticks = timeTicks(times, 100, 160, 40.0, 60);
    QVERIFY(ticks.size() >= 4);
    const QRegularExpression hundredths(QStringLiteral("^-?0:00\\.\\d\\d$"));
    for (const TimeTick& tick : ticks)
        QVERIFY2(hundredths.match(tick.label).hasMatch(), qPrintable(tick.label));
    QCOMPARE(ticks.front().label, QStringLiteral("-0:00.10"));
    QCOMPARE(ticks.back().label.startsWith('-'), false);
}

QTEST_GUILESS_MAIN(LineScanTest)
#include "test_linescan.moc"
