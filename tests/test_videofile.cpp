// Reading video files: every frame, and every band of it, exactly as the ffmpeg command line
// converts it; rotation; damaged and cut files; files that cannot be read.
#include "band/stripcomposer.h"
#include "source/videofile.h"
#include "testsupport.h"
#include "videofixtures.h"

#include <QFile>
#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

using videofixtures::ffmpeg;

namespace {
// Encodes the path as QFile does for the file system, so the bytes given to VideoFile::open() name
// the same file that QFile and ffmpeg were given.
std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// First row or column index where two pictures differ, with a readable account; empty when equal.
QString difference(const cv::Mat& got, const cv::Mat& want)
{
    // Settled first because cv::absdiff refuses arrays of different size or type; the account then
    // tells both sizes instead of raising an OpenCV exception.
    if (got.size() != want.size() || got.type() != want.type())
        return QStringLiteral("size %1x%2, expected %3x%4").arg(got.cols).arg(got.rows).arg(want.cols).arg(want.rows);
    cv::Mat diff;
    cv::absdiff(got, want, diff);
    double largest = 0;
    cv::Point where;
    // reshape(1) lays the three channels side by side as columns, since minMaxLoc gives a position
    // for single-channel arrays only. The x it returns therefore counts channels: 7 is pixel 2,
    // channel 1, because 7 = 2 * 3 + 1, which is why the message says "/ 3". The position is that
    // of the largest difference.
    cv::minMaxLoc(diff.reshape(1), nullptr, &largest, nullptr, &where);
    if (largest == 0)
        return QString();
    return QStringLiteral("differs by up to %1 levels, first at column %2 / 3, row %3")
        .arg(largest).arg(where.x).arg(where.y);
}
} // namespace

// Qt Test runs initTestCase() first, then the slots in the order they are declared. Each _data
// slot fills a table, and the slot of the same name runs once for each row and reads it with
// QFETCH. All clips lie in one temporary folder that lives as long as the test object, so a clip
// made for one test can be used by later ones. The expected pictures come from the ffmpeg command
// line, not from stored files.
class VideoFileTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString pattern; // 64x48 H.264, untagged, 10 frames: the source of derived clips

    // Runs ffmpeg only if the file is not there yet, so clips shared by several tests are encoded
    // once. A name must therefore stand for one set of arguments: a second call with others would
    // return the first file. The output path is appended last, where ffmpeg expects it. An empty
    // string tells that ffmpeg failed.
    QString make(const QString& name, const QStringList& arguments)
    {
        const QString path = dir.filePath(name);
        if (!QFile::exists(path) && !ffmpeg(arguments + QStringList{path}))
            return QString();
        return path;
    }
    // Begins an ffmpeg argument list. Whatever follows the input applies to the output, so callers
    // append their filters and codec options to it, and make() closes the list with the path.
    static QStringList source(const QString& size = QStringLiteral("64x48"), int frames = 6)
    {
        // testsrc2 makes even sizes only; odd ones are scaled from it.
        return {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25", "-frames:v", QString::number(frames), "-s", size};
    }

    // Fills the table for two tests. On the second call make() finds its clips in the folder and
    // only the turned ones are written again. The turned clips need pattern, so initTestCase()
    // must have succeeded. A failing check returns from here at once, and the rows after it are
    // not added.
    void clipTable()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("shown");
        // The filter converts the pixels with a matrix while the -color options only label the
        // stream. Both must name the same standard, or a reader that picks its matrix from the
        // label would get wrong colours. The two lists below follow the same rule.
        const QStringList bt709 = {"-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-colorspace",
                                   "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
        const QStringList bt601 = {"-vf", "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p", "-colorspace",
                                   "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m"};
        const QStringList bt2020 = {"-vf", "scale=out_color_matrix=bt2020:out_range=tv,format=yuv420p10le",
                                    "-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc", "bt2020-10"};
        const QStringList x265 = {"-c:v", "libx265", "-x265-params", "log-level=error"};
        struct Clip { const char* name; QStringList arguments; QSize shown; };
        // The last member must repeat the size given to source(), as the tests split ffmpeg's
        // output by it. The odd sizes try the rounding of subsampled planes: a 33x17 picture in
        // yuv420p has chroma planes of 17x9, so its last column and row have chroma samples that
        // serve no second pixel.
        const QList<Clip> clips{
            {"h264_bt709.mp4", source() + bt709 + QStringList{"-c:v", "libx264"}, {64, 48}},
            {"h264_bt601.mp4", source() + bt601 + QStringList{"-c:v", "libx264"}, {64, 48}},
            {"h264_untagged.mp4", source() + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"}, {64, 48}},
            {"h264_yuv444.mp4", source() + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv444p"}, {64, 48}},
            {"mjpeg_full_420.avi", source() + QStringList{"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}, {64, 48}},
            {"mjpeg_full_422.avi", source() + QStringList{"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"}, {64, 48}},
            {"hevc_bt2020_10bit.mp4", source() + bt2020 + x265, {64, 48}},
            {"vp9_10bit.webm", source() + QStringList{"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p10le"}, {64, 48}},
            {"ffv1_gray.mkv", source("33x17") + QStringList{"-c:v", "ffv1", "-pix_fmt", "gray"}, {33, 17}},
            {"ffv1_gbrp.mkv", source("33x17") + QStringList{"-c:v", "ffv1", "-pix_fmt", "gbrp"}, {33, 17}},
            {"ffv1_bgr0.mkv", source("33x17") + QStringList{"-c:v", "ffv1", "-pix_fmt", "bgr0"}, {33, 17}},
            {"ffv1_odd_420.mkv", source("33x17") + QStringList{"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, {33, 17}},
            {"ffv1_422_10bit.mkv", source("35x19") + QStringList{"-c:v", "ffv1", "-pix_fmt", "yuv422p10le"}, {35, 19}},
            {"raw_nv12.nut", source("40x30") + QStringList{"-c:v", "rawvideo", "-pix_fmt", "nv12"}, {40, 30}},
            {"raw_yuyv.nut", source("40x30") + QStringList{"-c:v", "rawvideo", "-pix_fmt", "yuyv422"}, {40, 30}},
        };
        for (const Clip& clip : clips) {
            const QString path = make(QLatin1String(clip.name), clip.arguments);
            QVERIFY2(!path.isEmpty(), clip.name);
            QTest::newRow(clip.name) << path << clip.shown;
        }
        struct Turn { const char* name; int degrees; bool mirrored; };
        for (const Turn& turn : {Turn{"rotated_90.mp4", 90, false}, Turn{"rotated_180.mp4", 180, false},
                                 Turn{"rotated_270.mp4", 270, false}, Turn{"rotated_90_mirrored.mp4", 90, true},
                                 Turn{"mirrored.mp4", 0, true}}) {
            const QString path = dir.filePath(QLatin1String(turn.name));
            QVERIFY(videofixtures::remuxWithDisplayMatrix(pattern, path, turn.degrees, turn.mirrored));
            // Only a quarter turn exchanges width and height: 90 % 180 and 270 % 180 are both 90,
            // giving 48x64, while 0 and 180 leave 64x48. Mirroring never changes the size.
            QTest::newRow(turn.name) << path << (turn.degrees % 180 ? QSize(48, 64) : QSize(64, 48));
        }
        // Packed pixel pairs and palettes cannot have their planes turned: they are turned as RGB.
        for (const char* packed : {"yuyv422", "pal8"}) {
            const QString stored = make(QStringLiteral("raw_%1.mov").arg(packed),
                                        source("40x30") + QStringList{"-c:v", "rawvideo", "-pix_fmt", packed});
            QVERIFY2(!stored.isEmpty(), packed);
            for (const Turn& turn : {Turn{"90", 90, false}, Turn{"180_mirrored", 180, true}}) {
                const QString name = QStringLiteral("rotated_%1_%2.mov").arg(turn.name, packed);
                const QString path = dir.filePath(name);
                QVERIFY(videofixtures::remuxWithDisplayMatrix(stored, path, turn.degrees, turn.mirrored));
                QTest::newRow(qPrintable(name)) << path << (turn.degrees % 180 ? QSize(30, 40) : QSize(40, 30));
            }
        }
    }

    // Every frame the file gives, as the command line converts it (BGR for comparison).
    static QVector<cv::Mat> referenceFrames(const QString& path, QSize shown)
    {
        // All frames in one block, one after the other, with three bytes for each pixel and no
        // padding between rows.
        const QByteArray bytes = videofixtures::ffmpegRgbFrames(path);
        // For 64x48 this is 9216 bytes, so a clip of 6 frames gives 55296.
        const int frameBytes = shown.width() * shown.height() * 3;
        QVector<cv::Mat> frames;
        // The condition asks for a whole frame, so a remainder shorter than one is left out rather
        // than read past the end of the block. With a wrong size the frames would be split at the
        // wrong bytes.
        for (int offset = 0; offset + frameBytes <= bytes.size(); offset += frameBytes) {
            // This Mat only points into the block and owns nothing; the cast is there because the
            // constructor takes a pointer to mutable data. The conversion below writes to a buffer
            // of its own, so the returned frames outlive the block. The target is declared inside
            // the loop because Mat copies share their pixels: one reused target would make all
            // list entries the same picture.
            const cv::Mat rgb(shown.height(), shown.width(), CV_8UC3, const_cast<char*>(bytes.constData()) + offset);
            cv::Mat bgr;
            cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
            frames << bgr;
        }
        return frames;
    }

private Q_SLOTS:
    // Runs once before all tests. If a check here fails, Qt Test runs none of them, so they may
    // rely on the folder and on pattern.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        pattern = make("pattern.mp4", source("64x48", 10) + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"});
        QVERIFY(!pattern.isEmpty());
    }

    void framesAreTheCommandLines_data() { clipTable(); }
    void framesAreTheCommandLines()
    {
        QFETCH(QString, path);
        QFETCH(QSize, shown);
        const QVector<cv::Mat> reference = referenceFrames(path, shown);
        // Without this check, a failed command line and a file that gives no frames would agree on
        // zero frames.
        QVERIFY(!reference.isEmpty());
        VideoFile file;
        QVERIFY2(file.open(local(path)), file.errorText().c_str());
        QCOMPARE(QSize(file.info().width, file.info().height), shown);
        int k = 0;
        for (; file.nextFrame(); ++k) {
            // Catches a frame too many before it is looked up in the reference; the comparison of
            // k after the loop catches one too few.
            QVERIFY(k < reference.size());
            const QString error = difference(file.frame(), reference[k]);
            QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("frame %1: %2").arg(k).arg(error)));
        }
        QCOMPARE(k, reference.size());
        QCOMPARE(file.damagedFrames(), 0);
    }

    // Only the band is converted, yet its pixels are those of the whole frame, wherever it lies.
    void bandsAreCutsOfTheWholeFrame_data() { clipTable(); }
    // Tries bands at every start along both axes for the first two frames of each clip. The
    // reference is the file's own whole frame, which framesAreTheCommandLines() compares with
    // ffmpeg.
    void bandsAreCutsOfTheWholeFrame()
    {
        QFETCH(QString, path);
        VideoFile file;
        QVERIFY(file.open(local(path)));
        for (int k = 0; k < 2 && file.nextFrame(); ++k) {
            cv::Mat whole;
            // frame() is in BGR order while band() gives RGB, as the next check confirms, so the
            // whole frame is brought to the band's order once and then cut.
            cv::cvtColor(file.frame(), whole, cv::COLOR_BGR2RGB);
            QVERIFY(file.bandOrderIsRgb());
            for (int axis : {0, 1}) {
                const int along = axis == 0 ? whole.rows : whole.cols;
                // The starts run over odd and even positions, so bands also begin and end in the
                // middle of a pair of pixels that share one chroma sample.
                for (int width : {1, 2, 5, 17})
                    for (int first = 0; first < along; ++first) {
                        // Shortens the band at the far edge: with 48 rows, a start of 40 and a
                        // width of 17, the end is min(57, 48) = 48, which leaves 8 rows.
                        const int last = std::min(first + width, along);
                        const cv::Mat cut = axis == 0 ? whole.rowRange(first, last) : whole.colRange(first, last);
                        const QString error = difference(file.band(axis, first, last), cut);
                        QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("frame %1, axis %2, band [%3, %4): %5")
                                                                 .arg(k).arg(axis).arg(first).arg(last).arg(error)));
                    }
            }
        }
    }

    // The strip a file makes equals the strip cut from the command line's frames.
    void stripsAreCutFromTheCommandLinesFrames()
    {
        // Not made here: clipTable() leaves this clip in the folder when the tests above run, so
        // this test needs one of them to have run before it.
        const QString path = dir.filePath("h264_bt709.mp4");
        const QVector<cv::Mat> reference = referenceFrames(path, QSize(64, 48));
        // The first band lies within the frame. The second reaches past its edge, as 62 + 5 = 67
        // and the frame has 64 columns; both ways of adding it must accept it and cut it alike.
        // The composers and the reader are created anew for each, so every strip starts empty and
        // the file is read from its first frame.
        for (const SliceSettings& slice : {SliceSettings{20, 3, Direction::Rows, AppendSide::Standard}, SliceSettings{62, 5, Direction::Columns, AppendSide::Invert}}) {
            StripComposer fromFile;
            StripComposer fromReference;
            VideoFile file;
            QVERIFY(file.open(local(path)));
            while (file.nextFrame())
                QVERIFY(fromFile.addBand(file, slice));
            for (const cv::Mat& frame : reference)
                QVERIFY(fromReference.addBand(frame, slice));
            QVERIFY(!fromFile.strip().isEmpty());
            const QString error = difference(fromFile.strip().picture(), fromReference.strip().picture());
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
    }

    // Checks against fixed values, so it holds even if reader and command line were wrong in the
    // same way. Red is stored in BT.709 as about Y 63, Cb 102, Cr 240. Read with the BT.601
    // matrix, that would give a red of about 233, below the 250 asked for here. The small margins
    // leave room for rounding and compression.
    void bt709RedIsRed()
    {
        const QString path = make("red_bt709.mp4", {"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "2", "-vf",
                                                    "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
                                                    "-colorspace", "bt709", "-color_primaries", "bt709",
                                                    "-color_trc", "bt709", "-c:v", "libx264"});
        VideoFile file;
        QVERIFY(file.open(local(path)));
        QVERIFY(file.nextFrame());
        const cv::Vec3b bgr = file.frame().at<cv::Vec3b>(24, 32);
        QVERIFY2(bgr[2] >= 250 && bgr[1] <= 2 && bgr[0] <= 2,
                 qPrintable(QStringLiteral("BGR %1 %2 %3").arg(bgr[0]).arg(bgr[1]).arg(bgr[2])));
    }

    void rotationIsReported()
    {
        VideoFile file;
        QVERIFY(videofixtures::remuxWithDisplayMatrix(pattern, dir.filePath("turned.mp4"), 270));
        QVERIFY(file.open(local(dir.filePath("turned.mp4"))));
        QCOMPARE(file.info().rotationDegrees, 270);
        QVERIFY(file.nextFrame());
        // The size is the one shown after turning: the stored 64x48 picture becomes 48 wide and 64
        // high.
        QCOMPARE(file.size(), cv::Size(48, 64));
    }

    // Damaged or cut files: every frame ffprobe decodes is delivered; what cannot be decoded is
    // skipped and counted, never taken for the end.
    void damagedAndCutFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("fewestSkipped");
        QTest::addColumn<int>("mostSkipped");
        const auto bytesOf = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // The local QFile closes when the lambda returns, so the bytes are on disk before a test
        // opens the path.
        const auto write = [&](const QString& name, const QByteArray& bytes) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes);
            return file.fileName();
        };

        // 200 bytes overwritten inside the 34th frame's picture data: a frame the decoder cannot make.
        QVERIFY(videofixtures::writeAviWithDamagedFrame(dir.filePath("damaged.avi"), 100, 33));
        // Exactly one frame must be counted as damaged. The index 33 given above counts from 0.
        QTest::newRow("damaged in the middle") << dir.filePath("damaged.avi") << 1 << 1;

        // Cut short: a frame cut in two at the break may fail to decode, nothing else.
        const QByteArray intact = bytesOf(make("intact.avi", source("64x48", 100) + QStringList{"-c:v", "ffv1"}));
        // In the cut below the size is multiplied before it is divided; percent / 100 alone would
        // be 0 in whole numbers.
        for (int percent : {10, 50, 99})
            QTest::newRow(qPrintable(QStringLiteral("cut at %1 %").arg(percent)))
                << write(QStringLiteral("cut%1.avi").arg(percent), intact.left(intact.size() * percent / 100)) << 0 << 1;
        // The faststart flag puts the index of the MP4 ahead of the picture data, so the first 60
        // % still contain it. By default it is written at the end, and the cut file could not be
        // opened at all.
        const QByteArray mp4 = bytesOf(make("pattern_cut.mp4", source("64x48", 200) + QStringList{"-c:v", "libx264", "-g", "25",
                                                                                                 "-movflags", "+faststart"}));
        QTest::newRow("H.264 cut at 60 %") << write("h264_cut.mp4", mp4.left(mp4.size() * 6 / 10)) << 0 << 1;
    }
    void damagedAndCutFiles()
    {
        QFETCH(QString, path);
        QFETCH(int, fewestSkipped);
        QFETCH(int, mostSkipped);
        const long long decodable = videofixtures::ffprobeFrameCount(path);
        // Keeps the comparison of counts below from passing as 0 against 0.
        QVERIFY(decodable > 0);
        VideoFile file;
        QVERIFY(file.open(local(path)));
        while (file.nextFrame()) {
        }
        // framesRead() must count delivered frames only; those skipped are told apart by
        // damagedFrames().
        QCOMPARE(file.framesRead(), decodable);
        QVERIFY2(file.damagedFrames() >= fewestSkipped && file.damagedFrames() <= mostSkipped,
                 qPrintable(QString::number(file.damagedFrames())));
    }

    // A stream whose pictures change size (files joined end to end, a broadcast recording).
    void framesChangeSizeMidStream()
    {
        // A raw H.264 stream has no container around it and carries its parameters in the stream
        // itself, so two of them can be joined by appending bytes.
        const QString small = make("small.h264", source("64x48", 4) + QStringList{"-c:v", "libx264", "-bsf:v", "h264_mp4toannexb"});
        const QString large = make("large.h264", source("80x60", 4) + QStringList{"-c:v", "libx264", "-bsf:v", "h264_mp4toannexb"});
        QFile a(small), b(large), joined(dir.filePath("sizes.h264"));
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && joined.open(QIODevice::WriteOnly));
        // The small stream goes first because the first frame's size is the one all frames are
        // delivered in.
        joined.write(a.readAll() + b.readAll());
        // Writes out what QFile still buffers, before ffmpeg and VideoFile open the file by its
        // name.
        joined.close();
        // Every frame is scaled to the first one's size, pixel for pixel as ffmpeg scales it.
        const QVector<cv::Mat> reference = referenceFrames(joined.fileName(), QSize(64, 48));
        QCOMPARE(reference.size(), 8);
        VideoFile file;
        QVERIFY(file.open(local(joined.fileName())));
        int k = 0;
        for (; file.nextFrame(); ++k) {
            QVERIFY(k < reference.size());
            const QString error = difference(file.frame(), reference[k]);
            QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("frame %1: %2").arg(k).arg(error)));
        }
        QCOMPARE(k, 8);
    }

    // What the libraries say is what the user reads.
    void unreadableFilesSayWhy_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QFile text(dir.filePath("notes.mp4"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        // 1000 bytes of text under a video's name: the content must decide, not the ending.
        text.write(QByteArray("this is not a video\n").repeated(50));
        text.close();
        QTest::newRow("text") << text.fileName() << "Invalid data found when processing input";
        QTest::newRow("missing") << dir.filePath("missing.mp4") << "No such file or directory";
        QDir(dir.path()).mkdir("folder.mp4");
        QTest::newRow("folder") << dir.filePath("folder.mp4") << "it is a folder";
        const QString fifo = dir.filePath("fifo.mp4");
        // Opening a pipe for reading normally waits until someone opens it for writing, which
        // nobody does here. The kind of file has to be found out first, or the test would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QTest::newRow("fifo") << fifo << "it is not a regular file";
        // A valid MP4 that opens without error, so the refusal must come from the search for a
        // video stream.
        const QString audio = make("audio.mp4", {"-f", "lavfi", "-i", "sine=d=0.5", "-c:a", "aac"});
        QTest::newRow("audio only") << audio << "no video stream";
    }
    void unreadableFilesSayWhy()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        VideoFile file;
        QVERIFY(!file.open(local(path)));
        QCOMPARE(QString::fromStdString(file.errorText()), reason);
        // After a failed open(), asking for a frame must simply answer that there is none.
        QVERIFY(!file.nextFrame());
    }

    // A name is a file's name: never a protocol, whatever it looks like.
    void namesAreFilesNotProtocols()
    {
        // QFile::copy() does not create folders, so this one must exist first. Path and name
        // together carry colons, quotes, a space, a slash after a protocol's name and a letter
        // outside ASCII.
        QDir(dir.path()).mkdir("concat:pipe:0");
        const QString odd = dir.filePath(QStringLiteral("concat:pipe:0/http: \"quoted\" 'ü'.mp4"));
        QVERIFY(QFile::copy(pattern, odd));
        VideoFile file;
        QVERIFY2(file.open(local(odd)), file.errorText().c_str());
        QVERIFY(file.nextFrame());
        QCOMPARE(file.size(), cv::Size(64, 48));
    }
};

// Runs with a core application only, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(VideoFileTest)
#include "test_videofile.moc"
