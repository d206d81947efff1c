// Slit-scan videos: the scan as it grows, displaced lines and time maps, checked frame by frame
// against ffmpeg's own decoding of the input and of the video written.
#include "smalldisk.h"
#include "testsupport.h"
#include "videofixtures.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <functional>
#include <vector>

namespace {
using fixtures::bytesOf;

// Numbers further down follow from this size and count: with 24 rows the largest delay of rows:1
// is 23 frames, with 32 columns that of columns:2 is 62. Change them and the literal messages,
// such as "The delay of 230 frames", change too.
const cv::Size clipSize(32, 24);
const int clipFrames = 12;

// ffmpeg's rgb24 frames of a file, one Mat each.
std::vector<cv::Mat> framesOf(const QByteArray& bytes, cv::Size size)
{
    std::vector<cv::Mat> frames;
    const int frameBytes = size.area() * 3;
    // A last frame that is cut short is dropped here, so callers compare the count as well. Each
    // Mat first only borrows the bytes; the clone gives it pixels that outlive the array.
    for (int at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
        frames.push_back(cv::Mat(size, CV_8UC3, const_cast<char*>(bytes.constData()) + at).clone());
    return frames;
}

QByteArray bytesOfFrames(const std::vector<cv::Mat>& frames)
{
    // Reads total() pixels in one run from data, so the Mats must be continuous, without gaps
    // between rows. Whole images from a constructor, clone or transpose are; a rowRange or a Rect
    // of columns need not be.
    QByteArray bytes;
    for (const cv::Mat& frame : frames)
        bytes.append(reinterpret_cast<const char*>(frame.data), static_cast<int>(frame.total() * frame.elemSize()));
    return bytes;
}

// The scan, made the plain way: the whole strip after each frame, and the window cut from it.
// Rows; columns are the same on turned frames.
std::vector<cv::Mat> scanOf(const std::vector<cv::Mat>& input, bool columns, bool inverted, int position, int width)
{
    // Example with 24 rows, inverted, width 3: after frame 0 the strip is 3 rows high and the
    // window shows them at the top with black below. After the eighth frame 24 rows fill it, and
    // from then on the oldest rows drop off the bottom. Not inverted, the newest rows sit at the
    // bottom and the black is above them.
    std::vector<cv::Mat> output;
    cv::Mat strip;
    for (const cv::Mat& original : input) {
        // This shares the input's pixels, and the transpose gives the turned frame storage of its
        // own because 24 x 32 differs from 32 x 24. That relies on the clip not being square: a
        // Mat of equal sides would be turned in place, input included.
        cv::Mat frame = original;
        if (columns)
            cv::transpose(original, frame);
        // A band reaching past the bottom edge is clipped to the rows there are. It is a view into
        // the frame, which is why the first one is cloned to start the strip.
        const cv::Mat band = frame.rowRange(position, std::min(frame.rows, position + width));
        if (strip.empty())
            strip = band.clone();
        else if (inverted)
            cv::vconcat(band, strip, strip);
        else
            cv::vconcat(strip, band, strip);
        // Starts black, so the part the scan has not reached yet compares as zeros.
        cv::Mat window = cv::Mat::zeros(frame.size(), CV_8UC3);
        // While the strip is shorter than the frame all of it shows; later just the newest
        // frame.rows rows do, taken from the end where bands are added.
        const int shown = std::min(strip.rows, frame.rows);
        if (inverted)
            strip.rowRange(0, shown).copyTo(window.rowRange(0, shown));
        else
            strip.rowRange(strip.rows - shown, strip.rows).copyTo(window.rowRange(frame.rows - shown, frame.rows));
        if (columns)
            cv::transpose(window, window);
        output.push_back(window);
    }
    return output;
}

// Output frame t shows pixel (x, y) of input frame t - delay(x, y), within the input; with the
// tail, until the latest pixel has shown the last frame.
std::vector<cv::Mat> delayedOf(const std::vector<cv::Mat>& input, const std::function<int(int x, int y)>& delay, bool tail)
{
    // Needs at least one input frame, since input[0] gives the size. The delays must be zero or
    // more: the clamp below would hide a negative one as a frame from the future.
    const int n = static_cast<int>(input.size());
    int largest = 0;
    for (int y = 0; y < input[0].rows; ++y)
        for (int x = 0; x < input[0].cols; ++x)
            largest = std::max(largest, delay(x, y));
    std::vector<cv::Mat> output;
    // The latest pixel shows the last frame at t = n - 1 + largest, hence n + largest frames with
    // the tail. For 12 frames and rows:1 that is 12 + 23 = 35.
    for (int t = 0; t < n + (tail ? largest : 0); ++t) {
        // The clamp holds the first frame until a pixel's delay has passed and the last one after
        // the input ends. With 12 frames and a delay of 5, t = 3 gives -2, so frame 0, and t = 20
        // gives 15, so frame 11.
        cv::Mat frame(input[0].size(), CV_8UC3);
        for (int y = 0; y < frame.rows; ++y)
            for (int x = 0; x < frame.cols; ++x)
                frame.at<cv::Vec3b>(y, x) = input[static_cast<size_t>(std::clamp(t - delay(x, y), 0, n - 1))].at<cv::Vec3b>(y, x);
        output.push_back(frame);
    }
    return output;
}

// ffprobe's word for one field of a file's streams, one line per stream.
QStringList probe(const QString& path, const QString& entries)
{
    // The fields come back in ffprobe's own order, whatever order they are asked in, so expected
    // lines must follow that order. -count_frames makes it decode the streams, which
    // nb_read_frames needs. If ffprobe does not start the list is empty and the caller's
    // comparison fails.
    QProcess process;
    process.start(QStringLiteral("ffprobe"), {"-v", "error", "-count_frames", "-show_entries", "stream=" + entries, "-of",
                                              "csv=p=0", path});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

// Qt Test calls initTestCase before the other slots, and a slot ending in _data before the test it
// feeds, so the tables of rows can use the clip's decoded frames. The tests share one folder: a
// test that writes a name used before passes --overwrite, or works in a subfolder of its own.
class VideoTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void ffv1FramesAreTheOnesComputed_data();
    void ffv1FramesAreTheOnesComputed();
    void h264KeepsTheFrameRateTheSoundAndTheTable();
    void variableRateKeepsItsTimesAndItsSound();
    void oddSidesAreToldAsWritten();
    void coloursAreTaggedAndConvertedForTheSize_data();
    void coloursAreTaggedAndConvertedForTheSize();
    void soundThatTheContainerCannotTakeIsLeftOutAndSaid_data();
    void soundThatTheContainerCannotTakeIsLeftOutAndSaid();
    void steppedSoundIsToldOnlyWhenThereIsSound_data();
    void steppedSoundIsToldOnlyWhenThereIsSound();
    void batchMakesAVideoPerInput();
    void refusals_data();
    void refusals();
    void delayTheScratchDiskCannotHoldIsRefusedBeforeDecoding();
    void fullDiskKeepsTheOldFile();

private:
    // Gives the program another place for its scratch file by way of the cache directory, and
    // leaves the test's own environment as it is.
    QProcessEnvironment withScratch(const QString& cache) const;

    // Holds the inputs and most outputs, and is removed with everything in it when the test object
    // goes.
    QTemporaryDir folder;
    QString clip;
    // In RGB order, as ffmpeg writes rgb24, not OpenCV's usual BGR. The expected videos are built
    // from these and compared with ffmpeg's RGB again, so no channels need swapping.
    std::vector<cv::Mat> clipFramesRgb;
    QString gradientMap;
};

QProcessEnvironment VideoTest::withScratch(const QString& cache) const
{
    // Starts from the whole system environment, so that PATH and the rest still reach the program,
    // and replaces one variable.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    return environment;
}

void VideoTest::initTestCase()
{
    QVERIFY(folder.isValid());
    clip = folder.filePath(QStringLiteral("clip.avi"));
    // Each frame gets a different argument (0, 9, up to 99): a wrong delay can be noticed only
    // where frames differ.
    fixtures::writeVideo(clip, clipFrames, clipSize, [](int k) { return fixtures::patternFrame(k * 9, clipSize); });
    // Read back through ffmpeg instead of keeping the frames as drawn: whatever the clip's own
    // encoding did to the pixels is then part of the input, and the output can be compared byte
    // for byte.
    clipFramesRgb = framesOf(videofixtures::ffmpegRgbFrames(clip), clipSize);
    QCOMPARE(static_cast<int>(clipFramesRgb.size()), clipFrames);
    // Dark on the left, white on the right: stored column by column.
    cv::Mat grey(clipSize, CV_8U);
    // Column 0 gets 0, column 1 gets 255 / 31 = 8 and column 31 gets 255. PNG keeps these values
    // exactly, and the time map row below computes the same integers again.
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            grey.at<uchar>(y, x) = static_cast<uchar>(x * 255 / (grey.cols - 1));
    gradientMap = folder.filePath(QStringLiteral("gradient.png"));
    QVERIFY(cv::imwrite(gradientMap.toStdString(), grey));
    // A few kilobytes that claim 12,000 x 12,000 pixels.
    QVERIFY(cv::imwrite(folder.filePath(QStringLiteral("huge-map.png")).toStdString(), cv::Mat(12000, 12000, CV_8U, cv::Scalar(7))));
}

// Each row pairs the options with the whole video they must give, as rgb24 bytes computed by
// scanOf or delayedOf. The arithmetic is in integers, with fractional delays rounded down.
void VideoTest::ffv1FramesAreTheOnesComputed_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    const std::vector<cv::Mat>& in = clipFramesRgb;
    const int rows = clipSize.height;
    // Turns a delay per line into one per pixel: by rows the line number is y, by columns x. The
    // tail is kept unless a row says otherwise, as the program does without --video-tail.
    const auto displaced = [&](bool byRows, std::function<int(int)> delay, bool tail = true) {
        return bytesOfFrames(delayedOf(in, [=](int x, int y) { return delay(byRows ? y : x); }, tail));
    };
    // No --video-mode and no --width: this also fixes the defaults, a scan one line wide.
    QTest::newRow("scan rows") << QStringList{"--position", "5"} << bytesOfFrames(scanOf(in, false, false, 5, 1));
    QTest::newRow("scan columns, 2 wide") << QStringList{"--direction", "columns", "--position", "3", "--width", "2"}
                                          << bytesOfFrames(scanOf(in, true, false, 3, 2));
    QTest::newRow("scan rows inverted, 3 wide") << QStringList{"--side", "invert", "--position", "7", "--width", "3"}
                                                << bytesOfFrames(scanOf(in, false, true, 7, 3));
    QTest::newRow("displace rows:1") << QStringList{"--video-mode", "displace", "--delay", "rows:1"}
                                     << displaced(true, [](int y) { return y; });
    // Column 31 lags by 62 frames, far more than the clip's 12, so the output is 74 frames long
    // and, between frames 11 and 31, some columns hold the first frame while others already hold
    // the last.
    QTest::newRow("displace columns:2") << QStringList{"--video-mode", "displace", "--delay", "columns:2"}
                                        << displaced(false, [](int x) { return 2 * x; });
    // A negative factor counts from the far side and not into the future: the bottom row has delay
    // 0 and the top row 23.
    QTest::newRow("displace rows:-1, from the bottom") << QStringList{"--video-mode", "displace", "--delay", "rows:-1"}
                                                       << displaced(true, [=](int y) { return rows - 1 - y; });
    // 0.35 * 20 is 7 exactly, though not in floating point.
    QTest::newRow("displace rows:0.35") << QStringList{"--video-mode", "displace", "--delay", "rows:0.35"}
                                        << displaced(true, [](int y) { return y * 35 / 100; });
    // Cut, the output has the input's 12 frames. Row 23 lags by 11, so in the last of them it
    // still shows frame 0.
    QTest::newRow("displace with the tail cut")
        << QStringList{"--video-mode", "displace", "--delay", "rows:0.5", "--video-tail", "cut"}
        << displaced(true, [](int y) { return y / 2; }, false);
    QTest::newRow("time map, a gradient") << QStringList{"--video-mode", "map", "--time-map", gradientMap, "--max-delay", "6"}
                                          << bytesOfFrames(delayedOf(in, [](int x, int) {
                                                 // The same grey as the map file holds, then grey * 6
                                                 // / 255 rounded to the nearest frame. Column 3 has
                                                 // grey 24: (288 + 255) / 510 = 1, where 0.56 rounded
                                                 // down would give 0. Column 31 has 255 and gets the
                                                 // full 6.
                                                 const int grey = x * 255 / (clipSize.width - 1);
                                                 return (2 * grey * 6 + 255) / 510;
                                             }, true));
    // --to counts the frame it names, so 2f to 9f is eight frames. The clamp then holds frame 2 at
    // the start and frame 9 at the end, never a neighbour outside the range; the largest delay, 31
    // / 4 = 7, makes 15 frames in all.
    const std::vector<cv::Mat> ranged(in.begin() + 2, in.begin() + 10);
    QTest::newRow("from and to") << QStringList{"--video-mode", "displace", "--delay", "columns:0.25", "--from", "2f",
                                                "--to", "9f"}
                                 << bytesOfFrames(delayedOf(ranged, [](int x, int) { return x / 4; }, true));
    // Past a memory limit of a few lines the deeper rings live in the scratch file.
    QTest::newRow("rows:1 past the memory limit")
        << QStringList{"--video-mode", "displace", "--delay", "rows:1", "--memory-limit", "2K"}
        << displaced(true, [](int y) { return y; });
}

void VideoTest::ffv1FramesAreTheOnesComputed()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    // The rows write the same file one after another, which is why the command has --overwrite.
    const QString out = folder.filePath(QStringLiteral("out.mkv"));
    // FFV1 is lossless, so what is decoded must equal the computed frames to the byte; a lossy
    // codec would need a tolerance here.
    const ProgramRun run = runCli(QStringList{clip, "--video", out, "--codec", "ffv1", "--overwrite", "-q"} + arguments,
                                  folder.path(), withScratch(folder.filePath(QStringLiteral("cache"))));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QByteArray decoded = videofixtures::ffmpegRgbFrames(out);
    // The number of frames goes first, so that a wrong length shows as two plain numbers. The
    // comparison of all bytes after it covers the pixels and any remainder the division drops.
    QCOMPARE(decoded.size() / (clipSize.area() * 3), expected.size() / (clipSize.area() * 3));
    QVERIFY(decoded == expected);
}

void VideoTest::h264KeepsTheFrameRateTheSoundAndTheTable()
{
    // 25 frames a second for 2 seconds: 50 frames of 48 rows, with a tone as the second stream.
    const QString input = folder.filePath(QStringLiteral("talk.mp4"));
    QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=2", "-c:v", "libx264", "-c:a", "aac", input}));
    const QString out = folder.filePath(QStringLiteral("talk-displaced.mp4"));
    const QString table = folder.filePath(QStringLiteral("talk-displaced.csv"));
    const ProgramRun run = runCli({input, "--video", out, "--video-mode", "displace", "--delay", "rows:0.25", "--times",
                                   table, "--overwrite"},
                                  folder.path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // 50 frames, and 11 more until row 47 (delayed 11) has shown the last.
    const QStringList streams = probe(out, QStringLiteral("codec_name,pix_fmt,r_frame_rate,color_primaries,nb_read_frames"));
    QCOMPARE(streams.size(), 2);
    // 25/1 is the input's rate and 61 the 50 + 11 frames; the order is ffprobe's, not that of the
    // request.
    QCOMPARE(streams.at(0), QStringLiteral("h264,yuv420p,bt709,25/1,61"));
    QVERIFY2(streams.at(1).startsWith(QStringLiteral("aac,")), qPrintable(streams.at(1)));
    const QStringList lines = QString::fromUtf8(bytesOf(table)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One heading and 61 frames, so the line at index k + 1 tells of output frame k.
    QCOMPARE(lines.size(), 62);
    QCOMPARE(lines.at(0), QStringLiteral("frame,time,first_input_frame,last_input_frame"));
    QCOMPARE(lines.at(1), QStringLiteral("0,0.000000,0,0"));
    // 19 / 25 is 0.76 s. Row 47 lags by 0.25 * 47 = 11.75, rounded down to 11, and shows input
    // frame 8, while row 0 shows frame 19.
    QCOMPARE(lines.at(20), QStringLiteral("19,0.760000,8,19"));
    // In the last frame of the tail every row has come to input frame 49: row 47 by 60 - 11, the
    // others by holding it.
    QCOMPARE(lines.at(61), QStringLiteral("60,2.400000,49,49"));

    const QString silent = folder.filePath(QStringLiteral("talk-silent.mp4"));
    // One stream alone must remain, so the probe gives a single line.
    QCOMPARE(runCli({input, "--video", silent, "--audio", "none", "--preset", "veryfast"}, folder.path()).exitCode, 0);
    QCOMPARE(probe(silent, QStringLiteral("codec_name")), QStringList{QStringLiteral("h264")});
}

// AAC has no place in WebM; MP4 takes FLAC only as an experiment.
// A variable frame rate (30 a second with every tenth frame missing): each frame of the video
// keeps its input frame's time, so the video lasts as long as the input and its sound stays whole
// and in step.
void VideoTest::variableRateKeepsItsTimesAndItsSound()
{
    const QString input = folder.filePath(QStringLiteral("gaps.mkv"));
    // 600 frames less the 60 whose number ends in 9 leave 540. Passthrough keeps the times of
    // those that remain; without it ffmpeg could fill the gaps or space the frames evenly, and the
    // input would have no variable rate.
    QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=20", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=20", "-vf", "select='not(eq(mod(n\\,10)\\,9))'",
                                   "-fps_mode", "passthrough", "-c:v", "ffv1", "-c:a", "flac", input}));
    const std::vector<double> inputTimes = videofixtures::ffprobeFrameTimes(input);
    QCOMPARE(static_cast<int>(inputTimes.size()), 540);
    const QString out = folder.filePath(QStringLiteral("gaps-scan.mkv"));
    const QString table = folder.filePath(QStringLiteral("gaps-scan.csv"));
    const ProgramRun run = runCli({input, "--video", out, "--codec", "ffv1", "--times", table, "--overwrite"}, folder.path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const std::vector<double> outputTimes = videofixtures::ffprobeFrameTimes(out);
    QCOMPARE(outputTimes.size(), inputTimes.size());
    // The output starts at zero, so the input's first time is taken off. Half a frame, 1/60 s, is
    // the tolerance: frames spaced evenly would be 1/30 s off after the first gap and fail at the
    // tenth frame.
    for (size_t k = 0; k < outputTimes.size(); ++k)
        QVERIFY2(std::fabs(outputTimes[k] - (inputTimes[k] - inputTimes.front())) < 0.5 / 30,
                 qPrintable(QStringLiteral("frame %1 at %2 s, its input at %3 s").arg(k).arg(outputTimes[k]).arg(inputTimes[k])));
    const QStringList lines = QString::fromUtf8(bytesOf(table)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.at(10), QStringLiteral("9,0.333000,0,9")); // the tenth frame came a thirtieth of a second late
    // The sound ends where its last packet starts plus that packet's duration. Were the 540 frames
    // played at an even 30 a second the video would last 18 s, and sound cut to it would fall
    // short of the 19.9 asked for.
    QProcess sound;
    sound.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a", "-show_entries", "packet=pts_time,duration_time",
                                            "-of", "csv=p=0", out});
    QVERIFY(sound.waitForFinished(60000));
    const QStringList packets = QString::fromUtf8(sound.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!packets.isEmpty());
    const QStringList last = packets.constLast().split(QLatin1Char(','));
    QVERIFY2(last.value(0).toDouble() + last.value(1).toDouble() > 19.9, qPrintable(packets.constLast()));
}

// H.264's 4:2:0 takes even sides: the closing line tells the size written, not the input's.
void VideoTest::oddSidesAreToldAsWritten()
{
    // Both sides are odd, so each must lose a line: 161 x 121 becomes 160 x 120. The printed line
    // and the file itself are checked, since either could be right alone.
    const QString odd = folder.filePath(QStringLiteral("odd.avi"));
    fixtures::writeVideo(odd, 10, cv::Size(161, 121), [](int k) { return fixtures::patternFrame(k, cv::Size(161, 121)); });
    const QString out = folder.filePath(QStringLiteral("odd.mp4"));
    const ProgramRun run = runCli({odd, "--video", out, "--overwrite"}, folder.path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("10 frames of 160x120")), qPrintable(run.out));
    QCOMPARE(probe(out, QStringLiteral("width,height")), QStringList{QStringLiteral("160,120")});
}

// H.264 from HD frames is BT.709, as players assume for HD; below it, BT.601. The tags say which,
// and the colours decoded by the tags are the ones given.
void VideoTest::coloursAreTaggedAndConvertedForTheSize_data()
{
    // The tags are matrix, transfer and primaries, in ffprobe's order. Between the two sizes just
    // the matrix differs.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("tags");
    QTest::newRow("HD") << QSize(1280, 720) << "bt709,bt709,bt709";
    QTest::newRow("SD") << QSize(640, 480) << "smpte170m,bt709,bt709";
}

void VideoTest::coloursAreTaggedAndConvertedForTheSize()
{
    QFETCH(QSize, size);
    QFETCH(QString, tags);
    const cv::Size frame(size.width(), size.height());
    // Four wide blocks: saturated red, green, blue and a skin tone (BGR).
    const std::vector<cv::Vec3b> blocks{{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {120, 160, 220}};
    // The frame number is ignored: the frames are alike, so it does not matter which one is looked
    // at.
    const auto blocksFrame = [&](int) {
        cv::Mat bgr(frame, CV_8UC3);
        for (int k = 0; k < 4; ++k)
            bgr(cv::Rect(k * frame.width / 4, 0, frame.width / 4, frame.height)).setTo(blocks[k]);
        return bgr;
    };
    const QString input = folder.filePath(QStringLiteral("blocks-%1.avi").arg(size.width()));
    fixtures::writeVideo(input, 2, frame, blocksFrame);
    const QString out = folder.filePath(QStringLiteral("blocks-%1.mp4").arg(size.width()));
    // rows:0 delays nothing, so the output shows the input's picture, which a scan would not. With
    // --crf 0 the compression adds no loss, and what difference remains comes from converting the
    // colours.
    const ProgramRun run = runCli({input, "--video", out, "--video-mode", "displace", "--delay", "rows:0", "--crf", "0",
                                   "--overwrite"},
                                  folder.path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(probe(out, QStringLiteral("color_space,color_transfer,color_primaries")), QStringList{tags});
    const QByteArray decoded = videofixtures::ffmpegRgbFrames(out);
    QVERIFY(decoded.size() >= frame.area() * 3);
    // Borrows the decoded bytes, which must live as long as it does, and covers the first frame
    // alone.
    const cv::Mat first(frame, CV_8UC3, const_cast<char*>(decoded.constData()));
    for (int k = 0; k < 4; ++k) {
        // Taken from the middle of each block (columns 80, 240, 400 and 560 at 640 wide), away
        // from the edges where 4:2:0 mixes neighbouring colours. The decoded pixel is RGB and the
        // blocks are BGR, hence 2 - channel. Three levels allow for rounding; the wrong matrix
        // would move the saturated colours much further.
        const cv::Vec3b got = first.at<cv::Vec3b>(frame.height / 2, k * frame.width / 4 + frame.width / 8);
        for (int channel = 0; channel < 3; ++channel)
            QVERIFY2(std::abs(got[channel] - blocks[k][2 - channel]) <= 3,
                     qPrintable(QStringLiteral("block %1: %2,%3,%4").arg(k).arg(got[0]).arg(got[1]).arg(got[2])));
    }
}

void VideoTest::soundThatTheContainerCannotTakeIsLeftOutAndSaid_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("sound");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("streams");
    // The expected streams are one line, the video with its 10 frames: a sound stream would add a
    // second line. No codec is given, so the one named here is the container's default.
    QTest::newRow("AAC into WebM") << "beep.mp4" << "aac" << "beep.webm" << "vp9,10";
    QTest::newRow("FLAC into MP4") << "beep.mkv" << "flac" << "beep-flac.mp4" << "h264,10";
}

void VideoTest::soundThatTheContainerCannotTakeIsLeftOutAndSaid()
{
    QFETCH(QString, input);
    QFETCH(QString, sound);
    QFETCH(QString, output);
    QFETCH(QString, streams);
    const QString from = folder.filePath(input);
    QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                                   "sine=duration=1", "-c:v", "libx264", "-c:a", sound, from}));
    const QString out = folder.filePath(output);
    const ProgramRun run = runCli({from, "--video", out, "--overwrite"}, folder.path());
    // Leaving the sound out is a notice on the error stream, not a failure: the exit code stays 0
    // and the video is complete.
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QString said = QStringLiteral("its sound (%1) does not go in %2; the video has none")
                             .arg(sound, output.endsWith(QLatin1String(".webm")) ? "webm" : "mp4");
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QCOMPARE(probe(out, QStringLiteral("codec_name,nb_read_frames")), QStringList{streams});
}

// With --step the sound is left out and said, only for a file that has one; the libraries' own
// log lines (Opus in WebM complains of its timestamps) never reach the terminal.
void VideoTest::steppedSoundIsToldOnlyWhenThereIsSound_data()
{
    QTest::addColumn<bool>("withSound");
    QTest::addColumn<QString>("step");
    QTest::newRow("no sound, stepped") << false << "2";
    QTest::newRow("Opus, stepped") << true << "2";
    QTest::newRow("Opus, every frame") << true << "1";
}

void VideoTest::steppedSoundIsToldOnlyWhenThereIsSound()
{
    QFETCH(bool, withSound);
    QFETCH(QString, step);
    const QString from = folder.filePath(withSound ? QStringLiteral("opus.webm") : QStringLiteral("mute.webm"));
    // Two rows read opus.webm, so the file is encoded by the first and used again by the second.
    if (!QFileInfo::exists(from)) {
        QStringList make{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2"};
        if (withSound)
            make << "-f" << "lavfi" << "-i" << "sine=duration=2" << "-c:a" << "libopus";
        QVERIFY(videofixtures::ffmpeg(make << "-c:v" << "libvpx-vp9" << "-deadline" << "realtime" << from));
    }
    const QString out = folder.filePath(QStringLiteral("stepped.webm"));
    const ProgramRun run = runCli({from, "--video", out, "--step", step, "--overwrite"}, folder.path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Checked in both directions: the notice must appear for sound with a step of 2, and must be
    // absent for a silent file or a step of 1.
    QCOMPARE(run.err.contains(QStringLiteral("the sound is left out: with --step")), withSound && step != QLatin1String("1"));
    // FFmpeg's libraries start their log lines with the component's name in square brackets.
    for (const QString& line : run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(!line.startsWith(QLatin1Char('[')), qPrintable(run.err));
}

void VideoTest::batchMakesAVideoPerInput()
{
    // A folder of its own, because the outputs are given as relative names and land in the
    // directory the program runs in.
    const QString here = freshFolder(folder, QStringLiteral("batch"));
    const QString other = here + QStringLiteral("/other.avi");
    QVERIFY(QFile::copy(clip, other));
    // {name} becomes each input's name without its extension, which keeps the two outputs apart
    // while -j 2 works on both. A scan gives one frame per input frame, so each has 12.
    const ProgramRun run = runCli({clip, other, "--video", "{name}-scan.mkv", "--codec", "ffv1", "-j", "2", "-q"}, here);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    for (const QString& name : {QStringLiteral("clip-scan.mkv"), QStringLiteral("other-scan.mkv")})
        QCOMPARE(videofixtures::ffprobeFrameCount(here + QLatin1Char('/') + name), static_cast<long long>(clipFrames));
}

void VideoTest::refusals_data()
{
    // Exit code 2 goes with options that are wrong in themselves, 1 with a file that cannot be
    // used. The message is a part of the error text, not the whole of it.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown mode") << QStringList{"--video", "v.mkv", "--video-mode", "spin"} << 2
                                  << "--video-mode must be scan, displace or map, not 'spin'.";
    QTest::newRow("displace without a delay") << QStringList{"--video", "v.mkv", "--video-mode", "displace"} << 2
                                              << "--video-mode displace needs --delay.";
    QTest::newRow("a delay that is not one") << QStringList{"--video", "v.mkv", "--video-mode", "displace", "--delay",
                                                            "rows:fast"}
                                             << 2 << "--delay must be rows:K or columns:K";
    QTest::newRow("a delay for the scan") << QStringList{"--video", "v.mkv", "--delay", "rows:1"} << 2
                                          << "--delay does not go with --video-mode scan.";
    QTest::newRow("no container") << QStringList{"--video", "v.avi"} << 2 << "must end in .mp4, .mkv, .mov or .webm";
    QTest::newRow("FFV1 in MP4") << QStringList{"--video", "v.mp4", "--codec", "ffv1"} << 2
                                 << "FFV1 video goes in .mkv, not .mp4.";
    QTest::newRow("a strip's output too") << QStringList{"--video", "v.mkv", "-o", "s.png"} << 2
                                          << "--output is for a strip; --video makes a video.";
    QTest::newRow("a video option without --video") << QStringList{"--codec", "ffv1"} << 2 << "--codec goes with --video.";
    QTest::newRow("a time map that cannot be read")
        << QStringList{"--video", "v.mkv", "--video-mode", "map", "--time-map", "missing.png", "--max-delay", "4"} << 1
        << "Cannot read the time map missing.png";
    QTest::newRow("a time map far larger than the frame")
        << QStringList{"--video", "v.mkv", "--video-mode", "map", "--time-map", folder.filePath(QStringLiteral("huge-map.png")),
                       "--max-delay", "4"}
        << 1 << "is 12000x12000, far larger than the";
    // 16-bit RGBA: one frame of it would be 1.1 GB, allocated while the file's streams are found.
    QTest::newRow("a deep time map far larger than the frame")
        << QStringList{"--video", "v.mkv", "--video-mode", "map", "--time-map",
                       QStringLiteral(VARNEL_SOURCE_DIR "/tests/fuzz/corpus/time_map/hostile-claims-deep-gigapixels.png"),
                       "--max-delay", "4"}
        << 1 << "is 12000x12000, far larger than the";
}

void VideoTest::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // The folder starts empty and must be empty at the end: a refusal may not leave a started
    // output behind.
    const QString here = freshFolder(folder, QStringLiteral("refused"));
    // Within 600 MB: a small time map that claims gigabytes of pixels is refused before it costs them.
    const ProgramRun run = runCliWithin(QStringList{clip} + arguments, here, 600);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(filesIn(here), QStringList());
}

void VideoTest::delayTheScratchDiskCannotHoldIsRefusedBeforeDecoding()
{
    // Row y keeps 10 * y lines, 2760 over the 24 rows, and a line is 32 * 3 = 96 bytes: 264,960
    // bytes, more than this disk has. Where no small disk can be mounted the test is skipped, not
    // failed.
    SmallDisk disk(64 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.why()));
    // 10 frames of delay per row: some 265 KB of lines past a limit of 1 KB.
    const QString out = folder.filePath(QStringLiteral("deep.mkv"));
    // Just the cache directory is on the small disk. The output goes to the ordinary folder, so a
    // lack of space can come from the scratch file alone.
    const ProgramRun run = runCli({clip, "--video", out, "--video-mode", "displace", "--delay", "rows:10", "--memory-limit",
                                   "1K", "--overwrite"},
                                  folder.path(), withScratch(disk.filePath(QString())));
    // The deepest row, 23, lags by 230 frames. That the output does not exist shows the refusal
    // came before anything was written.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("The delay of 230 frames keeps")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("lower the delay or raise --memory-limit")), qPrintable(run.err));
    QVERIFY(!QFile::exists(out));
}

void VideoTest::fullDiskKeepsTheOldFile()
{
    // Here the output itself is on the small disk. rows:2 has a largest delay of 46, so the video
    // is 12 + 46 = 58 frames, which are not to fit.
    SmallDisk disk(8 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.why()));
    const QString out = disk.filePath(QStringLiteral("old.mkv"));
    {
        // The inner block closes the file, and so writes its buffer to the disk, before the
        // program runs.
        QFile old(out);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the video made yesterday");
    }
    const ProgramRun run = runCli({clip, "--video", out, "--codec", "ffv1", "--video-mode", "displace", "--delay",
                                   "rows:2", "--overwrite"},
                                  folder.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("Cannot write")), qPrintable(run.err));
    // Even with --overwrite the old file must survive a failed run, byte for byte, and the listing
    // below shows that no half-written file stays beside it.
    QCOMPARE(bytesOf(out), QByteArray("the video made yesterday"));
    QCOMPARE(disk.files(), QStringList{QStringLiteral("old.mkv")});
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included after it because
// the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(VideoTest)
#include "test_video.moc"
