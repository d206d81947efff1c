// More ways to scan: averaged and mean-colour bands, a slit that moves, a slit at an angle. Each
// strip varnel-cli writes is checked against a reference computed here from ffmpeg's own frames.
#include "form/mainwindow.h"
#include "run/scan.h"
#include "source/framefeed.h"
#include "controllers/stripdocument.h"
#include "testsupport.h"
#include "time/bandtimes.h"
#include "videofixtures.h"

#include <QAction>
#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <libexif/exif-data.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {
// Compares strips made by the command line, the window and Scan with strips worked out here,
// mostly pixel for pixel. The noise video is written once and decoded by ffmpeg into a shared
// vector of RGB frames, from which the references are cut, averaged or sampled, so codec loss
// affects both sides alike. Command-line runs share one temporary folder as working directory, and
// many reuse out.png there, which is deleted before a result is read or its absence checked. The
// tests on still images write their own pictures with known names, file times or EXIF data, then
// check the order of the bands and the table of times.
constexpr int frameCount = 12;
// Width first, then height: rows run from 0 to 35 and columns from 0 to 47. The slit positions,
// edge cases and "48x36" messages in the tests are written for this size, so a change here means
// reworking them.
const cv::Size frameSize(48, 36);

using Run = ProgramRun;

// A script's frames, as a notebook hands them over: BGR, each at its time.
class FramesInMemory : public FrameFeed {
public:
    // The feed keeps a reference to the vector, so the caller's frames must outlive it and stay
    // unchanged while a scan reads them.
    FramesInMemory(const std::vector<cv::Mat>& rgb, double fps) : rgb(rgb), fps(fps) {}
    long long count() const override { return static_cast<long long>(rgb.size()); }
    // Hands over one frame a call and then false, leaving both outputs untouched at the end. There
    // is no rewind, so one object serves one scan.
    bool next(cv::Mat& bgr, double& seconds) override
    {
        if (at >= rgb.size())
            return false;
        cv::cvtColor(rgb[at], bgr, cv::COLOR_RGB2BGR);
        // The index is divided before it advances: at 25 fps the first frame is at 0 s and the
        // fourth at 3 / 25 = 0.12 s.
        seconds = static_cast<double>(at++) / fps;
        return true;
    }

private:
    const std::vector<cv::Mat>& rgb;
    double fps;
    size_t at = 0;
};


// Frames whose every pixel differs, so that a mean or a sample from the wrong place shows.
cv::Mat noisyFrame(int k)
{
    cv::Mat frame(frameSize, CV_8UC3);
    // A seed of its own for each frame number makes the noise differ between frames yet repeat
    // from run to run, so a failure can be reproduced.
    cv::RNG random(1000 + k);
    // The upper bound is exclusive for integer types, so values run from 0 to 255.
    random.fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
}

// A band of the strip as the reference makes it: `line(frame, k)` gives frame k's line (RGB),
// stacked as rows or columns.
cv::Mat referenceStrip(const std::vector<cv::Mat>& frames, int direction, int thickness,
                       const std::function<cv::Mat(const cv::Mat&, int)>& line)
{
    std::vector<cv::Mat> bands;
    for (int k = 0; k < static_cast<int>(frames.size()); ++k) {
        cv::Mat band = line(frames[k], k);
        // Turns a one-pixel line given as a row into a column, so that hconcat can join it. A line
        // already cut as a column is 36 rows high here and passes through as it is, as do thicker
        // bands.
        if (direction == 1 && band.rows == 1 && thickness == 1)
            band = band.t();
        bands.push_back(band);
    }
    cv::Mat strip;
    // Rows are stacked downwards and must share a width; columns are joined rightwards and must
    // share a height. Twelve bands of three lines give a strip 36 lines long.
    if (direction == 0)
        cv::vconcat(bands, strip);
    else
        cv::hconcat(bands, strip);
    return strip;
}

int roundedMean(long long sum, long long count)
{
    // Adding half the count before the integer division rounds halves up: a sum of 6 over 4 gives
    // (6 + 2) / 4 = 2, while 5 over 4 gives 7 / 4 = 1. It needs a sum of zero or more and a count
    // above zero.
    return static_cast<int>((sum + count / 2) / count);
}

// The mean of each column (direction 0) or row over rows/columns [first, last): one line.
cv::Mat meanLine(const cv::Mat& frame, int direction, int first, int last)
{
    const int across = direction == 0 ? frame.cols : frame.rows;
    cv::Mat line(direction == 0 ? 1 : across, direction == 0 ? across : 1, CV_8UC3);
    for (int i = 0; i < across; ++i)
        for (int c = 0; c < 3; ++c) {
            long long sum = 0;
            // The range is half open, so first 10 and last 15 average rows 10 to 14. It must not
            // be empty, since its length is the divisor below. The pixel access takes row before
            // column, hence the swapped indices for the two directions.
            for (int j = first; j < last; ++j)
                sum += direction == 0 ? frame.at<cv::Vec3b>(j, i)[c] : frame.at<cv::Vec3b>(i, j)[c];
            line.at<cv::Vec3b>(direction == 0 ? 0 : i, direction == 0 ? i : 0)[c] =
                static_cast<uchar>(roundedMean(sum, last - first));
        }
    return line;
}

// A JPEG's bytes with an EXIF segment holding DateTimeOriginal `taken` ("2026:12:15 22:00:10"),
// and OffsetTimeOriginal `offset` ("+02:00") when given.
std::vector<uchar> withExifTime(const std::vector<uchar>& jpeg, const char* taken, const char* offset = nullptr)
{
    ExifData* data = exif_data_new();
    // Little-endian order is set before any entry is made, so that the entries and the saved block
    // agree on it.
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    ExifEntry* entry = exif_entry_new();
    // The entry has to belong to the EXIF directory before it is initialised, because libexif
    // looks up the byte order through the entry's parent.
    exif_content_add_entry(data->ifd[EXIF_IFD_EXIF], entry);
    exif_entry_initialize(entry, EXIF_TAG_DATE_TIME_ORIGINAL);
    // The tag holds 20 bytes: 19 characters such as "2026:12:15 22:00:10" and the closing zero.
    // Taking the smaller of the two lengths keeps a longer text from running past the buffer.
    std::memcpy(entry->data, taken, std::min<size_t>(entry->size, std::strlen(taken) + 1));
    // The directory holds a reference of its own, so this one can be given up; the entry lives
    // until the data is released.
    exif_entry_unref(entry);
    if (offset) {
        ExifEntry* zone = exif_entry_new();
        // This tag is filled in by hand. For ASCII a component is one byte, so "+02:00" has 7
        // components and 7 bytes with its closing zero, and calloc supplies the memory that the
        // copy fills.
        zone->tag = EXIF_TAG_OFFSET_TIME_ORIGINAL;
        zone->format = EXIF_FORMAT_ASCII;
        zone->components = std::strlen(offset) + 1;
        zone->size = static_cast<unsigned int>(zone->components);
        zone->data = static_cast<unsigned char*>(std::calloc(zone->size, 1)); // libexif's default allocator frees it
        std::memcpy(zone->data, offset, zone->size);
        exif_content_add_entry(data->ifd[EXIF_IFD_EXIF], zone);
        exif_entry_unref(zone);
    }
    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    // libexif allocates the block and passes it to the caller, so it stays valid after the data is
    // released and is freed once it has been copied into the result.
    exif_data_save_data(data, &bytes, &size);
    exif_data_unref(data);
    // APP1 right after the start-of-image marker.
    std::vector<uchar> out;
    out.reserve(jpeg.size() + size + 4);
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
    // A JPEG segment's length counts its own two bytes but not the marker before it. It is written
    // high byte first, whatever the byte order inside the EXIF block: 300 becomes 0x01, 0x2C. The
    // reserve above adds 4 for the marker and the length together.
    const unsigned int length = size + 2;
    const uchar segment[] = {0xFF, 0xE1, static_cast<uchar>(length >> 8), static_cast<uchar>(length & 0xFF)};
    out.insert(out.end(), std::begin(segment), std::end(segment));
    out.insert(out.end(), bytes, bytes + size);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    std::free(bytes);
    return out;
}

// Bilinear sampling as a textbook writes it, rounded half up.
cv::Vec3b sample(const cv::Mat& frame, double x, double y)
{
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    // The fractions are the weights of the right and lower neighbours: x = 10.25 takes three
    // quarters of column 10 and one quarter of column 11.
    const double fx = x - x0;
    const double fy = y - y0;
    const auto at = [&](int yy, int xx) {
        // On the last column or row the neighbour would lie outside. At x = 47 column 48 is
        // clamped to 47, and its weight is 0, so the result is that column's own value.
        return frame.at<cv::Vec3b>(std::min(yy, frame.rows - 1), std::min(xx, frame.cols - 1));
    };
    cv::Vec3b out;
    for (int c = 0; c < 3; ++c) {
        const double top = at(y0, x0)[c] * (1 - fx) + at(y0, x0 + 1)[c] * fx;
        const double bottom = at(y0 + 1, x0)[c] * (1 - fx) + at(y0 + 1, x0 + 1)[c] * fx;
        // The rows are blended after the columns, and rounding happens once at the end, so no
        // error builds up between the two steps.
        out[c] = static_cast<uchar>(std::floor(top * (1 - fy) + bottom * fy + 0.5));
    }
    return out;
}
} // namespace

// Qt Test calls initTestCase once, then runs the tests in the order they are declared, each
// preceded by its _data slot where there is one. The folder, the video and the decoded frames live
// as long as this object, so files left by one test are still there for the next.
class ScanTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString video;
    std::vector<cv::Mat> frames; // RGB, as ffmpeg decodes them

    // The strip varnel-cli writes with `options`.
    cv::Mat cliStrip(const QStringList& options, QString* err = nullptr)
    {
        // Deleting the earlier picture first means that whatever is read below was written by this
        // run.
        QFile::remove(dir.filePath("out.png"));
        const Run run = runCli(options + QStringList{"-o", "out.png", video}, dir.path());
        // The messages are handed out before the exit code is looked at, so a caller can show why
        // a run failed.
        if (err)
            *err = run.err;
        // A failed run gives an empty picture. Compared with a real reference, it shows up in
        // differs as 0x0 against the wanted size.
        return run.exitCode == 0 ? fixtures::readRgb(dir.filePath("out.png")) : cv::Mat();
    }
    // Works for strips of the fixtures' pattern frames, whose colour tells the frame number; the
    // first pixel of the row is enough.
    static int frameOfBand(const cv::Mat& strip, int row) { return fixtures::frameOf(strip.at<cv::Vec3b>(row, 0)); }
    static QString differs(const cv::Mat& got, const cv::Mat& want)
    {
        // Sizes are compared first because cv::norm throws on pictures of different sizes. The
        // norm used is the largest difference in a channel, so 0 means identical pixels, and an
        // empty text means a match.
        if (got.size() != want.size())
            return QStringLiteral("%1x%2, not %3x%4").arg(got.cols).arg(got.rows).arg(want.cols).arg(want.rows);
        return cv::norm(got, want, cv::NORM_INF) == 0 ? QString() : QStringLiteral("the pixels differ");
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestResources();
        QVERIFY(dir.isValid());
        video = dir.filePath("noise.avi");
        fixtures::writeVideo(video, frameCount, frameSize, noisyFrame);
        const QByteArray raw = videofixtures::ffmpegRgbFrames(video);
        // One frame is 3 * 48 * 36 = 5184 bytes, so twelve make 62208. The check below confirms
        // that ffmpeg gave exactly that before the buffer is cut at these offsets.
        const int bytes = 3 * frameSize.area();
        QCOMPARE(raw.size(), frameCount * bytes);
        // The Mat wraps ffmpeg's buffer without copying, and its constructor takes a non-const
        // pointer, hence the cast. The clone is needed because the buffer goes away at the end of
        // this slot.
        for (int k = 0; k < frameCount; ++k)
            frames.push_back(cv::Mat(frameSize, CV_8UC3, const_cast<char*>(raw.constData()) + k * bytes).clone());
    }

    // --band average: one line of means a frame, over the whole frame or over the band's width;
    // --band mean-colour: the frame's mean colour, width lines thick.
    void meansAreExact_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("width");
        // With a width of 1 the average covers the whole frame, so the position plays no part in
        // the reference, not even the 30 given for columns below.
        QTest::newRow("average rows, whole frame") << "average" << 0 << 0 << 1;
        QTest::newRow("average rows, 5 of them") << "average" << 0 << 10 << 5;
        QTest::newRow("average columns, whole frame") << "average" << 1 << 30 << 1;
        // Columns 45 to 50 are asked for but the frame ends at 47, so the mean is taken over three
        // columns and divided by 3, not 6.
        QTest::newRow("average columns, past the edge") << "average" << 1 << 45 << 6;
        QTest::newRow("mean colour rows, 3 thick") << "mean-colour" << 0 << 0 << 3;
        QTest::newRow("mean colour columns, 1 thick") << "mean-colour" << 1 << 20 << 1;
    }
    void meansAreExact()
    {
        QFETCH(QString, kind);
        QFETCH(int, direction);
        QFETCH(int, position);
        QFETCH(int, width);
        const cv::Mat got = cliStrip({"--band", kind, "--direction", direction == 0 ? "rows" : "columns", "--position",
                                      QString::number(position), "--width", QString::number(width)});
        // The extent the band's width runs along, 36 for rows and 48 for columns; the average is
        // cut off there.
        const int along = direction == 0 ? frameSize.height : frameSize.width;
        // An average is one line thick whatever its width, since the width sets how many lines go
        // into the mean. For a mean colour the width is the thickness of the band itself.
        const cv::Mat want = referenceStrip(frames, direction, kind == "average" ? 1 : width, [&](const cv::Mat& frame, int) {
            if (kind == "average")
                return width > 1 ? meanLine(frame, direction, position, std::min(position + width, along))
                                 : meanLine(frame, direction, 0, along);
            // The three channels are summed over all 1728 pixels and rounded once, halves up;
            // averaging line means that were already rounded could come out a level away.
            long long sums[3] = {0, 0, 0};
            for (const cv::Vec3b& pixel : cv::Mat_<cv::Vec3b>(frame))
                for (int c = 0; c < 3; ++c)
                    sums[c] += pixel[c];
            const cv::Vec3b colour(roundedMean(sums[0], frame.total()), roundedMean(sums[1], frame.total()),
                                   roundedMean(sums[2], frame.total()));
            return cv::Mat(direction == 0 ? width : frame.rows, direction == 0 ? frame.cols : width, CV_8UC3,
                           cv::Scalar(colour[0], colour[1], colour[2]));
        });
        const QString problem = differs(got, want);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // The window's Band menu makes the command line's averaged strip.
    void windowAveragesAsTheCommandLineDoes()
    {
        MainWindow window;
        QVERIFY(openAndWait(window, video));
        window.findChild<QAction*>("a_band_average")->trigger();
        window.findChild<QSpinBox*>("sb_slice_start_position")->setValue(4);
        window.findChild<QSpinBox*>("sb_slice_width")->setValue(7);
        auto* start = window.findChild<QPushButton*>("b_start");
        start->click();
        // Start becoming available again is taken as the end of the run.
        QVERIFY(waitUntil([&] { return start->isEnabled(); }, 30000));
        // Position 4 and width 7 average rows 4 to 10 into one row for a frame. The window's strip
        // is compared with a fresh command-line run using the same numbers.
        const QString problem = differs(window.document()->image(),
                                        cliStrip({"--band", "average", "--position", "4", "--width", "7"}));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Checked apart from the comparison, which would not notice if both strips lacked the same
        // frames.
        QCOMPARE(window.document()->image().rows, frameCount);
    }

    // A moving slit: each band is cut where the keyframes put the slit at its frame.
    void movingSlitCutsAtTheInterpolatedPositions_data()
    {
        QTest::addColumn<QString>("keyframes");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QList<int>>("positions");
        // A:B over the 12 frames taken: 35 * k / 11, halves up.
        QTest::newRow("A:B") << "0:35" << 0 << QList<int>{0, 3, 6, 10, 13, 16, 19, 22, 25, 29, 32, 35};
        // Rises 30 / 6 = 5 columns a frame up to frame 6, then falls 20 / 5 = 4 a frame, so frame
        // 7 is at 26. The slope changes exactly at the middle keyframe.
        QTest::newRow("frames") << "0@0f,30@6f,10@11f" << 1 << QList<int>{0, 5, 10, 15, 20, 25, 30, 26, 22, 18, 14, 10};
        // Times: frame k is at k / 25 s; before the first keyframe the slit waits.
        QTest::newRow("times") << "4@0.08s,20@0.32" << 0 << QList<int>{4, 4, 4, 7, 9, 12, 15, 17, 20, 20, 20, 20};
    }
    void movingSlitCutsAtTheInterpolatedPositions()
    {
        QFETCH(QString, keyframes);
        QFETCH(int, direction);
        // One position for each of the 12 frames. In the "times" row the keyframes fall on frames
        // 2 and 8, so the slit moves 16 / 6 rows a frame: frame 3 is at 6.67, rounded to 7, and
        // frame 4 at 9.33, rounded to 9. After the last keyframe it stays at 20.
        QFETCH(QList<int>, positions);
        const cv::Mat got = cliStrip({"--position", keyframes, "--direction", direction == 0 ? "rows" : "columns"});
        // The callback uses the frame number here, to look up that frame's position. A column is
        // cut 36 high and 1 wide, so referenceStrip joins it without turning it.
        const cv::Mat want = referenceStrip(frames, direction, 1, [&](const cv::Mat& frame, int k) {
            return direction == 0 ? frame.row(positions[k]).clone() : frame.col(positions[k]).clone();
        });
        const QString problem = differs(got, want);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // 0 and 90 degrees are the centred rows and columns, pixel for pixel; 45 degrees is the
    // textbook's bilinear sampling along the diagonal.
    void angledSlitSamplesItsLine_data()
    {
        QTest::addColumn<double>("angle");
        QTest::addColumn<int>("distance");
        QTest::addColumn<int>("width");
        // The distance is counted from the centred band: rows 2 wide start at (36 - 2) / 2 + 5 =
        // 22. In the next row, columns 3 wide start at (48 - 3) / 2 - 7 = 15, with the half
        // dropped.
        QTest::newRow("0 degrees") << 0.0 << 5 << 2;
        QTest::newRow("90 degrees") << 90.0 << -7 << 3;
        QTest::newRow("45 degrees") << 45.0 << 0 << 1;
        QTest::newRow("45 degrees, off centre, 2 wide") << 45.0 << 4 << 2;
    }
    void angledSlitSamplesItsLine()
    {
        QFETCH(double, angle);
        QFETCH(int, distance);
        QFETCH(int, width);
        QString err;
        const cv::Mat got = cliStrip({"--angle", QString::number(angle), "--position", QString::number(distance), "--width",
                                      QString::number(width)}, &err);
        // A failed run is caught here with its own message, before the width of the empty picture
        // goes into the expected text below.
        QVERIFY2(!got.empty(), qPrintable(err));
        // A line that is not along a side is cut by the frame's edges: said once, with its length.
        QCOMPARE(err.count(QStringLiteral("noise.avi: the slit at %1 degrees crosses the 48x36 frame in %2 pixels; the band is those.\n")
                               .arg(angle).arg(got.cols)),
                 angle == 45.0 ? 1 : 0);
        // The reference is chosen by angle: a plain row slit from a second command-line run,
        // transposed columns, or samples computed along the diagonal.
        cv::Mat want;
        if (angle == 0.0) {
            // This run replaces out.png, which does no harm because the angled strip is already in
            // memory.
            want = cliStrip({"--position", QString::number((frameSize.height - width) / 2 + distance), "--width",
                             QString::number(width)});
        } else if (angle == 90.0) {
            // The columns, laid out as rows (the direction is rows): each band transposed.
            const int first = (frameSize.width - width) / 2 + distance;
            // Three columns, 36 high, become three rows, 36 wide, with the leftmost column on top
            // and each column's top pixel at the left. Twelve such bands stack into a strip 36 by
            // 36.
            want = referenceStrip(frames, 0, width, [&](const cv::Mat& frame, int) {
                return cv::Mat(frame.colRange(first, first + width).t());
            });
        } else {
            // The line through the centre ((48 - w) / 2, (36 - w) / 2), going up to the right; each
            // further line one pixel down and right along the normal; the samples all lines have.
            const double s = std::sqrt(0.5);
            // The division is between integers, as for straight slits: width 1 gives the centre
            // (23, 17), not (23.5, 17.5). Dividing as doubles would shift the samples by half a
            // pixel.
            const cv::Point2d centre((frameSize.width - width) / 2, (frameSize.height - width) / 2);
            // Image rows count downwards, so a negative y goes up. Step and normal have length 1,
            // which puts neighbouring samples, and neighbouring lines, one pixel apart.
            const cv::Point2d step(s, -s);
            const cv::Point2d normal(s, s);
            // The distance moves the line along its normal, so a positive one shifts it down and
            // to the right. With 4, the centre (23, 17) moves to about (25.83, 19.83).
            const cv::Point2d origin = centre + distance * normal;
            const auto inside = [&](const cv::Point2d& p) {
                return p.x >= -1e-9 && p.y >= -1e-9 && p.x <= frameSize.width - 1 + 1e-9 && p.y <= frameSize.height - 1 + 1e-9;
            };
            int first = 0;
            int last = 0;
            // A sample index counts when it lies inside the frame on all the lines of the band,
            // which keeps the band a full rectangle.
            const auto allInside = [&](int t) {
                for (int k = 0; k < width; ++k)
                    if (!inside(origin + k * normal + t * step))
                        return false;
                return true;
            };
            // The stretch grows outwards from index 0, which must itself be inside. For width 1
            // through the centre it runs from -25 to 24, 50 samples. With distance 4 and width 2
            // the first line alone could start at -21, but the second leaves the frame there, so
            // both run from -20 to 28, 49 samples.
            while (allInside(first - 1))
                --first;
            while (allInside(last + 1))
                ++last;
            want = referenceStrip(frames, 0, width, [&](const cv::Mat& frame, int) {
                cv::Mat band(width, last - first + 1, CV_8UC3);
                for (int k = 0; k < width; ++k)
                    for (int t = first; t <= last; ++t) {
                        const cv::Point2d p = origin + k * normal + t * step;
                        // Indices left of the centre are negative; subtracting the first one puts
                        // it in column 0.
                        band.at<cv::Vec3b>(k, t - first) = sample(frame, p.x, p.y);
                    }
                return band;
            });
        }
        const QString problem = differs(got, want);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Several --slit: one decoding, each strip the one its own run makes.
    void severalSlitsEqualSeparateRuns_data()
    {
        QTest::addColumn<QStringList>("common");
        QTest::newRow("slices") << QStringList{};
        QTest::newRow("inverted averages") << QStringList{"--side", "invert", "--band", "average"};
    }
    void severalSlitsEqualSeparateRuns()
    {
        QFETCH(QStringList, common);
        // Direction, position and an optional width, separated by colons. The first leaves the
        // width out and uses a word for its position, so the defaults are covered too.
        const QStringList slits{"rows:center", "columns:40:4", "rows:3:2"};
        QStringList arguments = common;
        for (const QString& slit : slits)
            arguments << "--slit" << slit;
        // One run writes a table and a picture for each slit. The placeholders keep the names
        // apart: columns:40:4 gives noise-columns-40-4.png and its .csv.
        const Run run = runCli(arguments + QStringList{"--times", "{name}-{slit}.csv", "-o", "{name}-{slit}.png", "noise.avi"},
                               dir.path());
        QCOMPARE(run.exitCode, 0);
        for (const QString& slit : slits) {
            // A table for each strip, named as its picture is.
            QFile table(dir.filePath("noise-" + QString(slit).replace(':', '-') + ".csv"));
            QVERIFY2(table.open(QIODevice::ReadOnly), qPrintable(table.fileName()));
            BandTimes times;
            QVERIFY(BandTimes::fromCsv(table.readAll().toStdString(), times));
            QVERIFY(times.count() > 0);
            // The table is removed here and the picture at the end of the loop, because the next
            // data row writes files with the same names.
            table.remove();
            // A file with the placeholder still in its name would mean that it was not filled in
            // for the tables.
            QVERIFY(!QFile::exists(dir.filePath("noise-{slit}.csv")));
            const QStringList parts = slit.split(':');
            // The same slit is spelled out with the separate options, and the width is passed on
            // when the slit names one. The single run writes out.png, so it cannot overwrite the
            // picture it is compared with.
            QStringList alone = common + QStringList{"--direction", parts[0], "--position", parts[1]};
            if (parts.size() > 2)
                alone << "--width" << parts[2];
            const QString file = dir.filePath("noise-" + QString(slit).replace(':', '-') + ".png");
            const QString problem = differs(fixtures::readRgb(file), cliStrip(alone));
            QVERIFY2(problem.isEmpty(), qPrintable(slit + ": " + problem));
            QFile::remove(file);
        }
    }

    // The one frame-by-frame loop takes still images and a script's frames as a video file's own
    // run takes the file's: the same bands, from the same frames, for a range in frames, a step, a
    // moving slit and a further slit.
    void everySourceGivesTheFilesStrip_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("moving");
        QTest::addColumn<bool>("furtherSlit");
        QTest::newRow("every frame") << "" << "" << 1 << "" << false;
        QTest::newRow("a range in frames") << "3f" << "9f" << 1 << "" << false;
        QTest::newRow("a step") << "" << "" << 3 << "" << false;
        QTest::newRow("a range and a step") << "2f" << "10f" << 4 << "" << false;
        QTest::newRow("a moving slit") << "1f" << "" << 2 << "0:30" << false;
        QTest::newRow("two slits") << "" << "8f" << 1 << "" << true;
    }
    void everySourceGivesTheFilesStrip()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, step);
        QFETCH(QString, moving);
        QFETCH(bool, furtherSlit);
        const QString stills = dir.filePath("stills");
        // The images are written once and reused by the later data rows. stillsInNameAndTimeOrder
        // fills this same folder with three other pictures, so this test has to run before it.
        if (!QDir(stills).exists()) {
            QVERIFY(QDir().mkpath(stills));
            for (int k = 0; k < frameCount; ++k) {
                cv::Mat bgr;
                // imwrite expects BGR. PNG is lossless, so the stills hold exactly the pixels
                // ffmpeg decoded from the video.
                cv::cvtColor(frames[static_cast<size_t>(k)], bgr, cv::COLOR_RGB2BGR);
                // Numbers are padded to two digits, img00 to img11, so that name order is frame
                // order.
                QVERIFY(cv::imwrite(QString("%1/img%2.png").arg(stills).arg(k, 2, 10, QLatin1Char('0')).toStdString(), bgr));
            }
        }
        FrameRange range;
        // An empty text leaves that end of the range open.
        range.from = from.isEmpty() ? std::nullopt : parseFrameBound(from);
        range.to = to.isEmpty() ? std::nullopt : parseFrameBound(to);
        range.step = step;
        SliceSettings slice;
        slice.position = 5;
        slice.width = 2;
        SliceSettings further;
        further.direction = Direction::Columns;
        further.position = 10;
        // 25 fps gives these frames the video's times, k / 25 s, which the last loop compares. The
        // object is declared outside the loop because the request holds just a pointer to it, and
        // a single source reads it.
        FramesInMemory held(frames, 25);
        std::vector<ScanResult> results;
        for (const QString& source : {QStringLiteral("video"), QStringLiteral("stills"), QStringLiteral("frames")}) {
            ScanRequest request;
            // The path remains the video's for the frames in memory as well; setting the feed is
            // what makes that request different.
            request.path = source == "stills" ? stills : video;
            request.slice = slice;
            request.range = range;
            if (source == "frames")
                request.frames = &held;
            if (!moving.isEmpty())
                request.movingSlit = *PositionPath::parse(moving, false);
            if (furtherSlit)
                request.addSlit(further, false);
            // Nothing sets this flag, so the scan runs to its end.
            const std::atomic<bool> cancel{false};
            results.push_back(Scan(request).run(cancel, {}));
            QVERIFY2(!results.back().error, qPrintable(source + ": " + results.back().error.message()));
        }
        // Results keep the order of the source list: 0 is the video and serves as the reference, 1
        // the stills, 2 the frames in memory.
        const ScanResult& file = results.front();
        for (size_t k = 1; k < results.size(); ++k) {
            const ScanResult& other = results[k];
            const QString which = k == 1 ? QStringLiteral("stills") : QStringLiteral("frames");
            QVERIFY2(fixtures::samePixels(other.strip.whole(), file.strip.whole()), qPrintable(which));
            QCOMPARE(other.times.count(), file.times.count());
            // Equal pixels alone would not show that a band is labelled with the wrong frame, so
            // the frame numbers are compared too.
            for (long long band = 0; band < file.times.count(); ++band)
                QCOMPARE(other.times.origin(band).frame, file.times.origin(band).frame);
            // The counts must agree before the loop below uses the same index in both lists.
            QCOMPARE(other.otherSlits.size(), file.otherSlits.size());
            for (size_t slit = 0; slit < file.otherSlits.size(); ++slit)
                QVERIFY2(fixtures::samePixels(other.otherSlits[slit].strip.whole(), file.otherSlits[slit].strip.whole()),
                         qPrintable(which + " further slit"));
        }
        // A script's frames keep the file's times too.
        for (long long band = 0; band < file.times.count(); ++band)
            QVERIFY(std::fabs(results[2].times.origin(band).seconds - file.times.origin(band).seconds) < 1e-6);
    }

    void badSlitsAreUsageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // Row 36 is the first one outside, since rows end at 35; likewise column 48 in the next
        // case. The keyframe at 1 s lies after the end of the 12 / 25 = 0.48 s video and is
        // refused all the same.
        QTest::newRow("keyframe outside the frame") << QStringList{"--position", "0@0s,36@1s"}
                                                    << "--position keyframe '36@1s' is outside the 48x36 frame of noise.avi.";
        QTest::newRow("A:B outside the frame") << QStringList{"--direction", "columns", "--position", "0:48"}
                                               << "--position keyframe '48' is outside the 48x36 frame of noise.avi.";
        QTest::newRow("unknown band") << QStringList{"--band", "median"}
                                      << "--band must be slice, average or mean-colour, not 'median'.";
    }
    void badSlitsAreUsageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QFile::remove(dir.filePath("out.png"));
        const Run run = runCli(arguments + QStringList{"-o", "out.png", "noise.avi"}, dir.path());
        // Exit code 2 marks a wrong option; a file that cannot be converted gives 1 in the tests
        // further down.
        QCOMPARE(run.exitCode, 2);
        // The first line of the messages is compared exactly; what follows it is left open.
        QCOMPARE(run.err.section('\n', 0, 0), message);
        QVERIFY(!QFile::exists(dir.filePath("out.png")));
    }

    // Still images as frames: a folder, a glob or a list, in natural name order or by the time
    // each was taken (here the files' times, set out of name order); each band is its image's.
    void stillsInNameAndTimeOrder_data()
    {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QList<int>>("frames"); // the pattern frame of each band, in strip order
        // Numbers start at 0 and both ends are included: in the time order 10, 1, 2, the range 1f
        // to 2f leaves images 1 and 2.
        QTest::addColumn<QStringList>("range");
        // Natural order reads the digits as a number; comparing character by character would put
        // img10 before img2.
        QTest::newRow("folder, by name") << QStringList{"stills"} << "name" << QList<int>{1, 2, 10} << QStringList{};
        QTest::newRow("folder, by time") << QStringList{"stills"} << "time" << QList<int>{10, 1, 2} << QStringList{};
        QTest::newRow("glob") << QStringList{"stills/img*.png"} << "name" << QList<int>{1, 2, 10} << QStringList{};
        // The list names image 10 first, yet the strip starts with 2: name order applies to listed
        // files as well.
        QTest::newRow("list") << QStringList{"stills/img10.png", "stills/img2.png"} << "name" << QList<int>{2, 10}
                              << QStringList{};
        // Images are counted from the first in the order asked, not timed from a file's start.
        QTest::newRow("folder by time, frames 1 to 2") << QStringList{"stills"} << "time" << QList<int>{1, 2}
                                                       << QStringList{"--from", "1f", "--to", "2f"};
    }
    void stillsInNameAndTimeOrder()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QString, order);
        // Hides the member of the same name: here these are pattern frame numbers, not pictures.
        QFETCH(QList<int>, frames);
        QFETCH(QStringList, range);
        const QString folder = dir.filePath("stills");
        // Starts from an empty folder for each data row, which also clears the video's frames that
        // everySourceGivesTheFilesStrip left there.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QDateTime base = QDateTime::fromSecsSinceEpoch(1'800'000'000);
        const std::pair<int, int> images[] = {{1, 20}, {2, 30}, {10, 10}}; // frame, seconds after base
        for (const auto& [frame, seconds] : images) {
            const QString path = folder + QStringLiteral("/img%1.png").arg(frame);
            QVERIFY(cv::imwrite(path.toStdString(), fixtures::patternFrame(frame, frameSize)));
            QFile file(path);
            // Setting a file's time needs an open file. ReadWrite keeps the picture, where
            // WriteOnly alone would truncate it.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(base.addSecs(seconds), QFileDevice::FileModificationTime));
        }
        QFile::remove(dir.filePath("stills.png"));
        // The table from the previous data row is still in the folder, so overwriting is allowed.
        const Run run = runCli(QStringList{"--overwrite", "--order", order, "--position", "5", "--times", "stills.csv",
                                           "-o", "stills.png"} + range + inputs,
                               dir.path());
        QCOMPARE(run.exitCode, 0);
        const cv::Mat strip = fixtures::readRgb(dir.filePath("stills.png"));
        QCOMPARE(strip.rows, frames.size());
        for (int band = 0; band < strip.rows; ++band)
            for (int x = 0; x < strip.cols; ++x)
                QCOMPARE(strip.at<cv::Vec3b>(band, x), fixtures::expectedRgb(frames[band], 5, x));
        // Each band's time is its image's.
        QFile csv(dir.filePath("stills.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        BandTimes times;
        QVERIFY(BandTimes::fromCsv(csv.readAll().toStdString(), times));
        for (int band = 0; band < strip.rows; ++band) {
            // Repeats the seconds given to the images above, so the two must be changed together.
            const int seconds = frames[band] == 1 ? 20 : frames[band] == 2 ? 30 : 10;
            QCOMPARE(times.origin(band).seconds, static_cast<double>(base.toSecsSinceEpoch() + seconds));
        }
        // Files' times stand in for EXIF's: said, with the names, when they order the strip.
        QCOMPARE(run.err.contains("no EXIF time; the file's time is used"), order == "time");
        // A bound in seconds is a video's.
        const Run timed = runCli(QStringList{"--from", "1.5"} + inputs, dir.path());
        QCOMPARE(timed.exitCode, 2);
        QVERIFY2(timed.err.contains("--from and --to in seconds are for videos; a sequence of images takes frame numbers "
                                    "(40f), --step or --max-length."),
                 qPrintable(timed.err));
    }

    // The window opens a folder of images through the Open dialog's "Folder of Images" choice and
    // makes the command line's strip of it, each band at its image's time.
    void windowOpensAFolderOfImages()
    {
        const QString folder = dir.filePath("window-stills");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // Written out of order on purpose. By name they are 3, 7, 12, so the first band must come
        // from 3 and the last from 12.
        for (int k : {3, 12, 7})
            QVERIFY(cv::imwrite(QStringLiteral("%1/frame%2.png").arg(folder).arg(k).toStdString(), fixtures::patternFrame(k, frameSize)));
        MainWindow window;
        window.show();
        // The answer has to be prepared before the click, which opens the dialog.
        answerNextFileDialog(folder, QStringLiteral("Folder of Images (JPEG, PNG, TIFF, WebP)"));
        window.findChild<QPushButton*>("b_open")->click();
        auto* start = window.findChild<QPushButton*>("b_start");
        QVERIFY(waitUntil([&] { return start->isEnabled(); }, 30000));
        window.findChild<QSpinBox*>("sb_slice_start_position")->setValue(2);
        start->click();
        // Start was already available before the click, so the strip must also have content before
        // the run counts as finished.
        QVERIFY(waitUntil([&] { return start->isEnabled() && !window.document()->isEmpty(); }, 30000));
        QCOMPARE(window.document()->times().count(), 3LL);
        QVERIFY(window.document()->times().hasClockTimes());
        QCOMPARE(frameOfBand(window.document()->image(), 0), 3);
        QCOMPARE(frameOfBand(window.document()->image(), 2), 12);
        QFile::remove(dir.filePath("out.png"));
        QCOMPARE(runCli({"--position", "2", "-o", "out.png", "window-stills"}, dir.path()).exitCode, 0);
        const QString problem = differs(window.document()->image(), fixtures::readRgb(dir.filePath("out.png")));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // EXIF's DateTimeOriginal orders photographs and times their bands, whatever the files' times.
    void exifTimesOrderPhotographs()
    {
        const QString folder = dir.filePath("photos");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // a.jpg was taken last, c.jpg first; b.jpg has no EXIF and the newest file time.
        const struct {
            const char* name;
            // Null stands for a photograph without EXIF data.
            const char* taken;
            cv::Scalar colour;
        } photos[] = {{"a.jpg", "2026:12:15 22:00:30", {0, 0, 250}}, {"b.jpg", nullptr, {0, 250, 0}},
                      {"c.jpg", "2026:12:15 22:00:10", {250, 0, 0}}};
        for (const auto& photo : photos) {
            std::vector<uchar> jpeg;
            QVERIFY(cv::imencode(".jpg", cv::Mat(frameSize, CV_8UC3, photo.colour), jpeg));
            if (photo.taken)
                jpeg = withExifTime(jpeg, photo.taken);
            QFile file(folder + "/" + photo.name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<qint64>(jpeg.size()));
            file.close();
            // The file is closed first and then reopened to set its time, so that no buffered
            // write comes afterwards and changes the time again.
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The three files get the same time in 2030, later than both EXIF times. File times
            // therefore cannot put c before a, and b, which has nothing else, comes last.
            QVERIFY(file.setFileTime(QDateTime(QDate(2030, 1, 1), QTime(0, 0)), QFileDevice::FileModificationTime));
        }
        QFile::remove(dir.filePath("photos.png"));
        // With a mean colour each photograph becomes a row of one colour, so the order can be read
        // from a single pixel in each row.
        const Run run = runCli({"--order", "time", "--band", "mean-colour", "--times", "photos.csv", "-o", "photos.png", "photos"},
                               dir.path());
        QCOMPARE(run.exitCode, 0);
        // The whole output is compared, so a further message would fail the test as well.
        QCOMPARE(run.err, QStringLiteral("photos: 1 image has no EXIF time; the file's time is used: b.jpg.\n"));
        const cv::Mat strip = fixtures::readRgb(dir.filePath("photos.png"));
        QCOMPARE(strip.rows, 3);
        // Red, blue, green in BGR: c (blue), a (red), b (green) as RGB.
        const auto dominant = [&](int row) {
            // JPEG does not keep colours exactly, so a channel above 200 is enough to recognise
            // one stored as 250.
            const cv::Vec3b pixel = strip.at<cv::Vec3b>(row, 0);
            return pixel[0] > 200 ? 'r' : pixel[1] > 200 ? 'g' : pixel[2] > 200 ? 'b' : '?';
        };
        QCOMPARE(QString(QLatin1Char(dominant(0))) + QLatin1Char(dominant(1)) + QLatin1Char(dominant(2)), QStringLiteral("brg"));
        QFile csv(dir.filePath("photos.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        BandTimes times;
        QVERIFY(BandTimes::fromCsv(csv.readAll().toStdString(), times));
        // These times carry no offset, so the expected value is built in the local zone, as the
        // photograph's time is read.
        QCOMPARE(times.origin(0).seconds, QDateTime(QDate(2026, 12, 15), QTime(22, 0, 10)).toSecsSinceEpoch() * 1.0);
        QCOMPARE(times.origin(1).seconds, QDateTime(QDate(2026, 12, 15), QTime(22, 0, 30)).toSecsSinceEpoch() * 1.0);
    }

    // A photograph's UTC offset (OffsetTimeOriginal) places it in time; one without is taken in
    // the local zone, and the table says so.
    void exifOffsetsPlacePhotographs()
    {
        const QString folder = dir.filePath("zones");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // 23:00 at +02:00 is 21:00 UTC: before 22:30 without an offset, read in UTC here.
        const struct {
            const char* name;
            const char* taken;
            const char* offset;
            cv::Scalar colour;
        } photos[] = {{"a.jpg", "2026:12:15 22:30:00", nullptr, {0, 0, 250}}, {"b.jpg", "2026:12:15 23:00:00", "+02:00", {250, 0, 0}}};
        for (const auto& photo : photos) {
            std::vector<uchar> jpeg;
            QVERIFY(cv::imencode(".jpg", cv::Mat(frameSize, CV_8UC3, photo.colour), jpeg));
            jpeg = withExifTime(jpeg, photo.taken, photo.offset);
            QFile file(folder + "/" + photo.name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file is closed when it goes out of scope at the end of this pass, so its bytes
            // are on disk before the program reads it.
            file.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<qint64>(jpeg.size()));
        }
        QProcessEnvironment utc = QProcessEnvironment::systemEnvironment();
        // Fixes the zone for the started program alone, so that 22:30 without an offset means
        // 22:30 UTC there on every machine.
        utc.insert("TZ", "UTC");
        const Run run = runCli({"--overwrite", "--order", "time", "--band", "mean-colour", "--times", "zones.csv", "-o", "zones.png", "zones"},
                               dir.path(), utc);
        QCOMPARE(run.exitCode, 0);
        const cv::Mat strip = fixtures::readRgb(dir.filePath("zones.png"));
        QCOMPARE(strip.rows, 2);
        QVERIFY(strip.at<cv::Vec3b>(0, 0)[2] > 200); // b.jpg, blue, first
        QFile csv(dir.filePath("zones.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // Kept as one string because it is used twice: for its leading remark, and for parsing,
        // which has to accept that remark.
        const std::string table = csv.readAll().toStdString();
        QVERIFY2(QString::fromStdString(table).startsWith("# 1 band's clock time came without a UTC offset"), table.c_str());
        BandTimes times;
        QVERIFY(BandTimes::fromCsv(table, times));
        QCOMPARE(times.origin(0).seconds, QDateTime(QDate(2026, 12, 15), QTime(21, 0), Qt::UTC).toSecsSinceEpoch() * 1.0);
        QCOMPARE(times.origin(1).seconds, QDateTime(QDate(2026, 12, 15), QTime(22, 30), Qt::UTC).toSecsSinceEpoch() * 1.0);
        // The window's table says the same of the photograph without an offset (name order here).
        MainWindow window;
        QVERIFY(openAndWait(window, folder));
        auto* start = window.findChild<QPushButton*>("b_start");
        start->click();
        QVERIFY(waitUntil([&] { return start->isEnabled() && window.document()->times().count() == 2; }, 30000));
        QVERIFY(QString::fromStdString(window.document()->times().csv()).startsWith("# 1 band's clock time came without a UTC offset"));
        // By name b.jpg comes second. Its offset fixes its time in any zone, while a.jpg's depends
        // on this process's own zone, so that one is not compared.
        QCOMPARE(window.document()->times().origin(1).seconds, QDateTime(QDate(2026, 12, 15), QTime(21, 0), Qt::UTC).toSecsSinceEpoch() * 1.0);
    }

    // An image that cannot be read is skipped and counted; one of another size is fitted to the
    // first's; a folder without images is an error.
    void unreadableAndMissingImages()
    {
        const QString folder = dir.filePath("broken");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // The third picture is 96x72, twice the first in both directions, so its band must be
        // scaled down to 48 pixels.
        for (int k : {1, 3})
            QVERIFY(cv::imwrite(QStringLiteral("%1/s%2.png").arg(folder).arg(k).toStdString(),
                                fixtures::patternFrame(k, k == 3 ? cv::Size(96, 72) : frameSize)));
        QFile junk(folder + "/s2.png");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a picture");
        junk.close();
        Run run = runCli({"--overwrite", "-o", "broken.png", "broken"}, dir.path());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QStringLiteral("broken: 1 unreadable image was skipped: s2.png.\n"));
        const cv::Mat strip = fixtures::readRgb(dir.filePath("broken.png"));
        // Two bands from three files: the unreadable one leaves no gap, and the first picture sets
        // the width.
        QCOMPARE(strip.size(), cv::Size(frameSize.width, 2));

        QDir().mkpath(dir.filePath("nothing"));
        run = runCli({"-o", "nothing.png", "nothing"}, dir.path());
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QStringLiteral("Cannot convert nothing: it holds no images (JPEG, PNG, TIFF or WebP).\n"));
    }

    // A phone's photograph is turned upright by its EXIF Orientation, as Pillow's exif_transpose
    // turns it (6: stored turned left, 8: turned right, 3: upside down).
    void photographsAreTurnedUpright_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::newRow("6") << 6;
        QTest::newRow("8") << 8;
        QTest::newRow("3") << 3;
    }
    void photographsAreTurnedUpright()
    {
        QFETCH(int, orientation);
        const QString folder = freshFolder(dir, QStringLiteral("upright-%1").arg(orientation));
        // Four blocks of colour on a 60x40 picture, stored at 4:4:4 so that both decoders agree closely.
        QProcess python;
        python.setWorkingDirectory(folder);
        // Python needs Pillow. It writes the photograph with its orientation tag and, beside it,
        // its own upright version as the reference.
        python.start("/usr/bin/python3", {"-c", R"(
import sys
from PIL import Image, ImageOps
stored = Image.new("RGB", (60, 40))
for i, colour in enumerate([(250, 20, 20), (20, 250, 20), (20, 20, 250), (240, 240, 20)]):
    stored.paste(colour, ((i % 2) * 30, (i // 2) * 20, (i % 2) * 30 + 30, (i // 2) * 20 + 20))
exif = Image.Exif()
exif[0x0112] = int(sys.argv[1])
stored.save("photo.jpg", quality=100, subsampling=0, exif=exif)
ImageOps.exif_transpose(Image.open("photo.jpg")).convert("RGB").save("upright.png")
)", QString::number(orientation)});
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        // A width of 1000 exceeds the picture's height, so the single band is cut at the edge and
        // holds the whole picture.
        const Run run = runCli({"--width", "1000", "-o", "strip.png", "photo.jpg"}, folder);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const cv::Mat strip = fixtures::readRgb(folder + "/strip.png");
        const cv::Mat upright = fixtures::readRgb(folder + "/upright.png");
        // Orientations 6 and 8 swap the sides, 60x40 to 40x60, so an unturned picture fails here.
        // Turning the wrong way keeps the size, and the four different colours reveal it below.
        QCOMPARE(strip.size(), upright.size());
        // The summed differences are divided by pixels and by channels, giving the mean error of a
        // channel. For 60x40 that is 7200 values, so the sum must stay under 14400.
        QVERIFY2(cv::norm(strip, upright, cv::NORM_L1) / strip.total() / 3 < 2, "the strip is not the upright picture");
    }

    // A multi-page TIFF (a microscopy stack) is refused with its page count, not taken as one band.
    void stacksAreRefused()
    {
        const QString folder = freshFolder(dir, QStringLiteral("stack"));
        QProcess python;
        python.setWorkingDirectory(folder);
        python.start("/usr/bin/python3", {"-c", "from PIL import Image\n"
                                                "pages = [Image.new('L', (32, 24), 10 * k) for k in range(20)]\n"
                                                "pages[0].save('stack.tif', save_all=True, append_images=pages[1:])\n"});
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        // The 20 pages are valid grey pictures of one size, so the refusal is due to their number
        // alone.
        const Run run = runCli({"-o", "stack.png", "stack.tif"}, folder);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("Cannot convert stack.tif: it has 20 pages; stacks are not read yet."), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(folder + "/stack.png"));
    }

    // A slit that misses the frame fails that file with the reason; one too wide for its lines to
    // share a stretch of the frame says the widest width that works, and that width does.
    void angledSlitThatMissesTheFrameFails()
    {
        QFile::remove(dir.filePath("out.png"));
        const Run run = runCli({"--angle", "30", "--position", "40", "-o", "out.png", "noise.avi"}, dir.path());
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QStringLiteral("Cannot convert noise.avi: the slit at 30 degrees, 40 pixels from the centre, misses "
                                         "the 48x36 frame.\n"));
        const Run wide = runCli({"--angle", "45", "--width", "400", "-o", "out.png", "noise.avi"}, dir.path());
        QCOMPARE(wide.exitCode, 1);
        // The widest width is read from the message rather than written down here, and the runs
        // below put it to the test.
        const QRegularExpression said(QStringLiteral("^Cannot convert noise.avi: the 400 parallel lines of the slit at 45 "
                                                     "degrees share no stretch inside the 48x36 frame; the widest width "
                                                     "that does is (\\d+).\n$"));
        const QRegularExpressionMatch widest = said.match(wide.err);
        QVERIFY2(widest.hasMatch(), qPrintable(wide.err));
        const QString width = widest.captured(1);
        QCOMPARE(runCli({"--angle", "45", "--width", width, "-o", "out.png", "--overwrite", "noise.avi"}, dir.path()).exitCode, 0);
        // One line more must fail and name the same width again, which shows that the reported
        // number is the exact limit and not just a width that happens to work.
        const Run wider =
            runCli({"--angle", "45", "--width", QString::number(width.toInt() + 1), "-o", "out.png", "--overwrite", "noise.avi"},
                   dir.path());
        QCOMPARE(wider.exitCode, 1);
        QVERIFY2(wider.err.contains(QStringLiteral("the widest width that does is %1.").arg(width)), qPrintable(wider.err));
    }
};

// Supplies main with a QApplication, which the tests that open a window need. The generated moc
// code is included after it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ScanTest)
#include "test_scan.moc"
