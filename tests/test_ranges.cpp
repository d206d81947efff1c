// Ranges that seek and steps that skip decoding take exactly the frames, and the pixels, of a
// whole decoding from the first frame: on constant and variable frame rates, intra-only frames,
// and B-frames in open groups of pictures.
#include "run/scan.h"
#include "source/videofile.h"
#include "testsupport.h"
#include "videofixtures.h"

#include <QProcess>
#include <QFile>

#include <map>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {
// At the source's 25 frames a second this is six seconds, and the frame bounds in the test rows
// lean on it: "149f" is the last frame only while this stays 150.
constexpr int clipFrames = 150;

// Every frame of a whole decoding, with its time.
struct Decoded {
    // The index is the frame number and is shared with `times`, so both vectors grow together, one
    // entry per frame.
    std::vector<cv::Mat> frames; // RGB
    std::vector<double> times;
};

// With `rows`, only rows [first, first + count) of each frame are kept.
Decoded decodeAll(const QString& path, int first = 0, int count = -1)
{
    // A file that cannot be opened gives an empty result rather than a failure here; the callers
    // notice it when they compare frame counts.
    Decoded all;
    VideoFile file;
    if (!file.open(QFile::encodeName(path).toStdString()))
        return all;
    while (file.nextFrame()) {
        // The third argument is an end row, not a count: first 100 and count 6 ask for rows 100 up
        // to 106. The clone gives every entry its own pixels, independent of what the decoder does
        // with its storage on the next read.
        all.frames.push_back(file.band(0, first, count < 0 ? file.size().height : first + count).clone());
        all.times.push_back(file.frameTime());
    }
    return all;
}

// A bound as the command line writes it: "12f" or seconds.
struct Bound {
    bool isFrame;
    double value;
};

// Empty text means no bound at all, which differs from a bound of zero. "41f" becomes frame 41 and
// "2.5" becomes 2.5 seconds; text that is not a number turns silently into 0.
std::optional<Bound> parse(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    if (text.endsWith('f'))
        return Bound{true, text.chopped(1).toDouble()};
    return Bound{false, text.toDouble()};
}

// The strip of the frames a range names, cut from the whole decoding: every frame's rows, stacked.
cv::Mat expectedStrip(const Decoded& all, const QString& from, const QString& to, int step, QVector<int>& taken,
                      bool invert = false)
{
    // This is the plain model of a selection, without seeking: walk all frames in order, drop
    // those before the start, stop at the end, and keep every `step`-th of what remains.
    const auto first = parse(from);
    const auto last = parse(to);
    std::vector<cv::Mat> bands;
    int inRange = 0;
    for (int n = 0; n < static_cast<int>(all.frames.size()); ++n) {
        const double t = all.times[static_cast<size_t>(n)];
        if (first && (first->isFrame ? n < first->value : t < first->value))
            continue;
        // The two kinds of end differ: a frame bound is inclusive, so "120f" still takes frame
        // 120, while a time bound is exclusive, so a frame starting exactly at 5 s is left out.
        // Breaking instead of continuing relies on times that never go back.
        if (last && (last->isFrame ? n > last->value : t >= last->value))
            break;
        // The step counts from the first frame inside the range, not from frame 0. From 41 to 120
        // with step 3 the frames are 41, 44 and so on up to 119, which makes 27.
        if (inRange++ % step != 0)
            continue;
        bands.push_back(all.frames[static_cast<size_t>(n)]);
        taken << n;
    }
    // Only the bands are turned round; `taken` stays in ascending order, so after an inverted run
    // it gives the number of bands but not their order.
    if (invert)
        std::reverse(bands.begin(), bands.end());
    cv::Mat strip;
    // A range that names no frame leaves the strip empty, which a caller can test for.
    if (!bands.empty())
        cv::vconcat(bands, strip);
    return strip;
}

// Runs varnel-cli with `options`, the range and the step, writing `output` from `path`; the
// strip it wrote, or the reason it failed.
cv::Mat cliStrip(QStringList options, const QString& from, const QString& to, int step, const QString& output,
                 const QString& path, QString& failure)
{
    // Test rows write to the same output name one after another, hence the overwriting.
    options << "-q" << "--overwrite" << "--step" << QString::number(step);
    if (!from.isEmpty())
        options << "--from" << from;
    if (!to.isEmpty())
        options << "--to" << to;
    options << "-o" << output << path;
    QProcess cli;
    cli.start(QStringLiteral(VARNEL_CLI), options);
    // A program that does not start, one still running after two minutes and one that exits with
    // an error all end here. The empty picture is the signal to the caller, and the error output
    // becomes the message of its check.
    if (!cli.waitForFinished(120000) || cli.exitCode() != 0) {
        failure = QString::fromLocal8Bit(cli.readAllStandardError());
        return cv::Mat();
    }
    return fixtures::readRgb(output);
}
} // namespace

// Qt Test runs initTestCase first, then each test slot once per row of its `_data` partner. The
// clips live in the temporary directory, which goes away with the object, and the helpers make or
// decode the costlier ones on first use and keep them for later rows.
class RangesTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Maps a clip's name, also used in the row labels, to its path. It must be filled in
    // initTestCase, because the data slot builds its rows by walking it.
    QMap<QString, QString> clips;
    // Each clip decoded whole, once, and checked against ffprobe's count: what every selection
    // of it is compared with.
    std::map<QString, Decoded> decodings;
    // 2,700 frames of 320x240: long enough to be worth a decoder per core. Empty when it cannot be made.
    QString longClip()
    {
        // At 30 frames a second this is 90 seconds, with keyframes at most 100 frames apart, so
        // there are many places to cut. The file is encoded by whichever test asks first and found
        // on disk by the next.
        const QString path = dir.filePath("long.mp4");
        if (!QFileInfo::exists(path) &&
            !videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-frames:v", "2700", "-c:v",
                                    "libx264", "-preset", "ultrafast", "-g", "100", "-pix_fmt", "yuv420p", path}))
            return QString();
        return path;
    }
    // The returned reference stays valid while other clips are added, because a std::map does not
    // move its entries.
    const Decoded& wholeDecoding(const QString& clip)
    {
        auto found = decodings.find(clip);
        if (found == decodings.end()) {
            found = decodings.emplace(clip, decodeAll(clips.value(clip))).first;
            // qFail records the failure but does not leave the function, so the decoding is still
            // returned and the calling test goes on with it.
            if (static_cast<long long>(found->second.frames.size()) != videofixtures::ffprobeFrameCount(clips.value(clip)))
                QTest::qFail("the decoding and ffprobe count different frames", __FILE__, __LINE__);
        }
        return found->second;
    }

    // ffmpeg's frames (row 10 of each, RGB) and ffprobe's times of a clip, decoded once.
    struct Reference {
        Decoded decoded;
    };
    std::map<QString, Reference> references;
    // Returns an entry without frames when the tools' output cannot be matched up; the caller has
    // to check for that.
    const Reference& referenceOf(const QString& path)
    {
        // The lookup creates an empty entry if there is none. Since only a filled entry is
        // returned early, a failed attempt is tried again on the next call.
        Reference& reference = references[path];
        if (!reference.decoded.frames.empty())
            return reference;
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height:frame=best_effort_timestamp_time",
                                "-of", "csv=p=0", path});
        probe.waitForFinished(60000);
        QList<QByteArray> lines;
        for (QByteArray line : probe.readAllStandardOutput().split('\n')) {
            // A trailing comma must go before the lines are sorted out below, since a comma is
            // what tells the size line "160,90" from a frame's time.
            while (line.endsWith(',') || line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty())
                lines << line;
        }
        // The stream's "width,height" comes among the frames' times, and may come twice.
        QList<QByteArray> size;
        for (auto line = lines.begin(); line != lines.end();)
            if (line->contains(',')) {
                size = line->split(',');
                line = lines.erase(line);
            } else {
                ++line;
            }
        // If no size line was found, both values become 0, and the check on `frameBytes` below
        // ends the work.
        const int width = size.value(0).toInt(), height = size.value(1).toInt();
        const QByteArray rgb = videofixtures::ffmpegRgbFrames(path);
        const int frameBytes = width * height * 3;
        // Frames and times come from two separate programs and are paired by position alone, so
        // the byte count has to match exactly. At 160x90 a frame is 43,200 bytes, and 100 times
        // require 4,320,000 bytes.
        if (frameBytes <= 0 || rgb.size() != frameBytes * lines.size())
            return reference;
        // A frame without a timestamp is timed by its number and the frame rate (25 here).
        const double first = lines.front().toDouble();
        for (int k = 0; k < lines.size(); ++k) {
            // This Mat only points into `rgb`, which is gone when the function returns; the cloned
            // row is what survives. The offset is computed in qsizetype so that a long clip cannot
            // overflow an int.
            const cv::Mat frame(height, width, CV_8UC3, const_cast<char*>(rgb.constData()) + static_cast<qsizetype>(k) * frameBytes);
            reference.decoded.frames.push_back(frame.row(10).clone());
            // Times are counted from the first frame: if that one is stamped 1.48, a frame stamped
            // 1.52 is at 0.04.
            reference.decoded.times.push_back(lines[k] == "N/A" ? k / 25.0 : lines[k].toDouble() - first);
        }
        return reference;
    }
    QString cutClip(const QString& clip)
    {
        // ffmpeg picks the container from the extension, so the name matters. "H.264 stream-copy
        // cut" becomes "H.264_stream-copy_cut.ts".
        const QString path = dir.filePath(clip == "packed B-frames in AVI" ? "packed.avi" : QString(clip).replace(' ', '_') + ".ts");
        if (QFileInfo::exists(path))
            return path;
        bool made = false;
        if (clip == "TS started mid-stream") {
            const QString full = dir.filePath("full.ts");
            made = videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-t", "8", "-c:v", "libx264",
                                          "-bf", "3", "-g", "50", "-f", "mpegts", full});
            QFile whole(full);
            made = made && whole.open(QIODevice::ReadOnly);
            const QByteArray bytes = whole.readAll();
            // A third of the way in, on a transport packet's boundary: mid-group, mid-frame.
            const qsizetype start = bytes.size() / 3 / 188 * 188;
            QFile cut(path);
            made = made && cut.open(QIODevice::WriteOnly) && cut.write(bytes.mid(start)) == bytes.size() - start;
        } else if (clip == "packed B-frames in AVI") {
            made = videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-t", "4", "-c:v", "mpeg4",
                                          "-bf", "2", path});
        } else {
            const bool mpeg2 = clip.startsWith("MPEG-2");
            const QString whole = dir.filePath(mpeg2 ? "whole-mpeg2.ts" : "whole-h264.ts");
            // Two passes: a complete stream is encoded, then its packets are copied from 3.05 s
            // on. Copying cannot make a new keyframe at the cut, which is what leaves undecodable
            // packets at the start.
            made = videofixtures::ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-t", "8"} +
                                         (mpeg2 ? QStringList{"-c:v", "mpeg2video", "-bf", "2", "-g", "12"}
                                                : QStringList{"-c:v", "libx264", "-bf", "3", "-g", "30"}) +
                                         QStringList{"-f", "mpegts", whole}) &&
                   videofixtures::ffmpeg({"-ss", "3.05", "-i", whole, "-c", "copy", path});
        }
        return made ? path : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // A moving picture, so that every frame differs from its neighbours, losslessly kept.
        const QString source = dir.filePath("source.mkv");
        QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=64x48:rate=25"), "-frames:v",
                                       QString::number(clipFrames), "-c:v", "ffv1", source}));
        const QStringList x264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast"};
        clips["constant rate"] = dir.filePath("constant.mp4");
        // The baseline profile has no B-frames, so this is the simple case: frames are stored in
        // the order they are shown.
        QVERIFY(videofixtures::ffmpeg(QStringList{"-i", source} + x264 +
                                      QStringList{"-profile:v", "baseline", "-g", "15", clips["constant rate"]}));
        clips["open GOP, B-frames"] = dir.filePath("opengop.mp4");
        // In an open group, B-frames shown before a keyframe may refer to the group before it.
        // Decoding that starts at such a keyframe cannot rebuild them, so a seek that lands there
        // could give wrong or missing frames.
        QVERIFY(videofixtures::ffmpeg(QStringList{"-i", source} + x264 +
                                      QStringList{"-x264-params", "keyint=15:min-keyint=15:scenecut=0:open-gop=1:bframes=3:b-pyramid=normal",
                                                  clips["open GOP, B-frames"]}));
        // Frames 1/25 s apart, with every third one held three times as long.
        const QString vfr = "setpts='(N+2*floor(N/3))/(25*TB)'";
        // Frames 0, 1, 2, 3 fall on ticks 0, 1, 2, 5 of 1/25 s, so a frame's number no longer
        // follows from its time: frame 97 is at 161/25 = 6.44 s instead of 3.88 s.
        clips["variable rate, mp4"] = dir.filePath("variable.mp4");
        clips["variable rate, mkv"] = dir.filePath("variable.mkv");
        // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, so the
        // clip still has all its frames with their uneven times.
        for (const QString& name : {QStringLiteral("variable rate, mp4"), QStringLiteral("variable rate, mkv")})
            QVERIFY(videofixtures::ffmpeg(QStringList{"-i", source, "-vf", vfr, "-fps_mode", "passthrough"} + x264 +
                                          QStringList{"-x264-params", "keyint=20:bframes=2", clips[name]}));
        clips["intra-only (MJPEG)"] = dir.filePath("mjpeg.avi");
        QVERIFY(videofixtures::ffmpeg({"-i", source, "-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p",
                                       clips["intra-only (MJPEG)"]}));
    }

    void selectionIsTheWholeDecodings_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("step");
        for (auto clip = clips.cbegin(); clip != clips.cend(); ++clip) {
            const QByteArray name = clip.key().toUtf8();
            QTest::newRow(name + ": every 10th") << clip.key() << "" << "" << 10;
            // 97 is a multiple of neither 15 nor 20, the group lengths set for the x264 clips, so
            // the start falls between the regular keyframes.
            QTest::newRow(name + ": from a frame") << clip.key() << "97f" << "" << 1;
            QTest::newRow(name + ": frames, stepped") << clip.key() << "41f" << "120f" << 3;
            // At the constant rate 3.1 s lies between frames 77 and 78, so 78 comes first; in the
            // variable clips the first is frame 48, at 3.2 s.
            QTest::newRow(name + ": from a time") << clip.key() << "3.1" << "" << 1;
            QTest::newRow(name + ": times, stepped") << clip.key() << "2.5" << "5" << 4;
            QTest::newRow(name + ": to a time only") << clip.key() << "" << "1.3" << 1;
            QTest::newRow(name + ": from the last frame") << clip.key() << "149f" << "" << 1;
        }
    }
    void selectionIsTheWholeDecodings()
    {
        QFETCH(QString, clip);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, step);
        const QString path = clips.value(clip);
        const Decoded& all = wholeDecoding(clip);
        QVector<int> expectedFrames;
        const cv::Mat expected = expectedStrip(all, from, to, step, expectedFrames);
        QVERIFY(!expected.empty());

        QString failure;
        // The clips are 48 rows high, so a width of 48 takes the whole picture and each band can
        // be compared with a complete decoded frame.
        const cv::Mat strip = cliStrip({"--width", "48"}, from, to, step, dir.filePath("strip.png"), path, failure);
        QVERIFY2(!strip.empty(), qPrintable(failure));
        // The count is compared before the pixels, because cv::norm needs two pictures of the same
        // size. A largest difference of 0 then means that every channel of every pixel agrees.
        QCOMPARE(strip.rows / 48, expectedFrames.size());
        QCOMPARE(cv::norm(strip, expected, cv::NORM_INF), 0.0);
    }

    // A long run is decoded in parts side by side, cut at keyframes: joined, they are the strip
    // of one decoding, in either order.
    void partsJoinIntoTheWholeStrip_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("invert");
        QTest::newRow("whole") << "" << "" << 1 << false;
        QTest::newRow("whole, invert") << "" << "" << 1 << true;
        // Seven does not divide the keyframe distance of 100, so the stepping has to carry on
        // correctly across a cut instead of starting afresh in each part.
        QTest::newRow("every 7th") << "" << "" << 7 << false;
        // Takes 333, 336 and so on up to 2499, 723 frames in all; inverted, the strip begins with
        // 2499.
        QTest::newRow("frames, stepped, invert") << "333f" << "2500f" << 3 << true;
        QTest::newRow("times") << "10.5" << "80" << 1 << false;
    }
    void partsJoinIntoTheWholeStrip()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, step);
        QFETCH(bool, invert);
        const QString path = longClip();
        QVERIFY(!path.isEmpty());
        constexpr int firstRow = 100, rows = 6;
        // Keeping six rows instead of whole frames holds the reference to about 16 MB; 2,700 full
        // RGB frames would need over 600 MB.
        const Decoded all = decodeAll(path, firstRow, rows);
        QCOMPARE(all.frames.size(), size_t(2700));
        QVector<int> expectedFrames;
        const cv::Mat expected = expectedStrip(all, from, to, step, expectedFrames, invert);

        // Position and width must name the same rows that were kept above, 100 to 105.
        QStringList options{"--position", QString::number(firstRow), "--width", QString::number(rows)};
        if (invert)
            options << "--side" << "invert";
        QString failure;
        const cv::Mat strip = cliStrip(options, from, to, step, dir.filePath("long.png"), path, failure);
        QVERIFY2(!strip.empty(), qPrintable(failure));
        QCOMPARE(strip.rows / rows, expectedFrames.size());
        QCOMPARE(cv::norm(strip, expected, cv::NORM_INF), 0.0);
    }

    // However many cores share the run, each part reads up to where the next begins: the parts
    // joined are the run of one decoder, band for band.
    void everyPartReadsUpToTheNext()
    {
        const QString path = longClip();
        QVERIFY(!path.isEmpty());
        SliceSettings slice;
        slice.position = 100;
        slice.width = 6;
        std::vector<ScanResult> results;
        // The run with one core comes first because it is the one the others are measured against.
        for (const int cores : {1, 3, 6}) {
            ScanRequest request;
            request.path = path;
            request.slice = slice;
            request.decoderCores = cores;
            const std::atomic<bool> cancel{false};
            results.push_back(Scan(request).run(cancel, {}));
            QVERIFY2(!results.back().error, qPrintable(results.back().error.message()));
        }
        const ScanResult& one = results.front();
        QCOMPARE(one.times.count(), 2700LL);
        for (size_t k = 1; k < results.size(); ++k) {
            QCOMPARE(results[k].times.count(), one.times.count());
            // With no range and no step, band n must come from frame n. A frame lost or taken
            // twice where two parts meet would shift the numbers after it.
            for (long long band = 0; band < one.times.count(); ++band)
                QCOMPARE(results[k].times.origin(band).frame, band);
            QCOMPARE(cv::norm(results[k].strip.whole(), one.strip.whole(), cv::NORM_INF), 0.0);
        }
    }

    // Streams whose first packets decode to nothing (a recording started mid-stream, stream-copy
    // cuts) and packed B-frames in AVI: frames are numbered among those a whole decoding gives,
    // and timed from the first of them, as ffprobe decodes them; pixels are ffmpeg's.
    void cutStreamsCountTheFramesTheyDecode_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("step");
        // These names are also what cutClip goes by to choose how a clip is made, so the two
        // places have to change together.
        for (const char* clip : {"TS started mid-stream", "MPEG-2 stream-copy cut", "H.264 stream-copy cut",
                                 "packed B-frames in AVI"}) {
            QTest::addRow("%s: whole", clip) << clip << "" << "" << 1;
            QTest::addRow("%s: every 5th", clip) << clip << "" << "" << 5;
            // Both frame bounds are inclusive, so this is 41 frames, and the next row is exactly
            // one.
            QTest::addRow("%s: frames 20 to 60", clip) << clip << "20f" << "60f" << 1;
            QTest::addRow("%s: frame 30 alone", clip) << clip << "30f" << "30f" << 1;
            QTest::addRow("%s: times, stepped", clip) << clip << "1" << "2.5" << 2;
        }
    }
    void cutStreamsCountTheFramesTheyDecode()
    {
        QFETCH(QString, clip);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, step);
        const QString path = cutClip(clip);
        QVERIFY(!path.isEmpty());
        // The expected pixels and times come from ffmpeg and ffprobe here, not from VideoFile, so
        // a mistake in its own numbering cannot hide on both sides of the comparison.
        const Reference& reference = referenceOf(path);
        QVERIFY(!reference.decoded.frames.empty());
        QVector<int> expectedFrames;
        const cv::Mat expected = expectedStrip(reference.decoded, from, to, step, expectedFrames);
        QVERIFY(!expected.empty());

        const QString csv = dir.filePath("cut.csv");
        QString failure;
        // Position 10 matches the single row kept in the reference; with no width given the strip
        // has one row per frame, as the row count below requires.
        const cv::Mat strip = cliStrip({"--position", "10", "--times", csv}, from, to, step, dir.filePath("cut.png"), path, failure);
        QVERIFY2(!strip.empty(), qPrintable(failure));
        QCOMPARE(strip.rows, expectedFrames.size());
        QCOMPARE(cv::norm(strip, expected, cv::NORM_INF), 0.0);
        QFile table(csv);
        QVERIFY(table.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(table.readAll()).split('\n', Qt::SkipEmptyParts);
        // Lines starting with # at the top are skipped, so the column header is the first line
        // left.
        while (!lines.isEmpty() && lines.front().startsWith('#'))
            lines.removeFirst();
        QCOMPARE(lines.takeFirst(), QStringLiteral("band,frame,time"));
        QCOMPARE(lines.size(), expectedFrames.size());
        for (int band = 0; band < lines.size(); ++band) {
            const int frame = expectedFrames[band];
            // The frame column holds the number within the whole decoding, not within the
            // selection. With every 5th frame at 25 a second, band 3 reads "3,15,0.600000".
            QCOMPARE(lines[band], QStringLiteral("%1,%2,%3").arg(band).arg(frame).arg(reference.decoded.times[frame], 0, 'f', 6));
        }
    }
};

// This main creates an application object without a GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(RangesTest)
#include "test_ranges.moc"
