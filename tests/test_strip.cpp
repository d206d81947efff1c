// The strip view: cutting bands, joining them at either end, growing, and painting the strip.
#include "view/stripimagewidget.h"
#include "testsupport.h"

#include <QtTest>

#include <opencv2/imgproc.hpp>

using fixtures::expectedRgb;
using fixtures::patternFrame;

namespace {
// One line the strip is expected to hold. In a QVector<Band> the index is the place in the strip,
// counted from the top for axis 0 and from the left for axis 1.
struct Band {
    int frame;  // which appended frame the strip line came from
    int source; // its row (axis 0) or column (axis 1) in that frame
};
} // namespace
// Lets QVector<Band> be a column type for addColumn and QFETCH. It has to stand outside the
// namespace, after Band is complete.
Q_DECLARE_METATYPE(QVector<Band>)

class StripTest : public QObject {
    Q_OBJECT

    // Checks every line of the strip against the frame line it must hold.
    static void verifyLines(const cv::Mat& strip, int axis, const QVector<Band>& lines, const QVector<cv::Size>& sizes)
    {
        // The count comes first: QCOMPARE returns on a mismatch, so the loops below never index
        // past the end of the strip or of the list.
        QCOMPARE(axis == 0 ? strip.rows : strip.cols, lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            const int across = axis == 0 ? strip.cols : strip.rows;
            for (int j = 0; j < across; ++j) {
                const cv::Vec3b got = axis == 0 ? strip.at<cv::Vec3b>(i, j) : strip.at<cv::Vec3b>(j, i);
                // expectedRgb takes the frame, then the row, then the column, so the source line
                // moves from second to third argument when the axis changes.
                const cv::Vec3b want = axis == 0 ? expectedRgb(lines[i].frame, lines[i].source, j)
                                                 : expectedRgb(lines[i].frame, j, lines[i].source);
                // Compared by hand so that a failure names the strip line, the pixel and the
                // frame. The sizes are looked up by frame number, so the list must reach the
                // highest frame used, even if only one frame was appended.
                if (got != want)
                    QFAIL(qPrintable(QStringLiteral("line %1, pixel %2 differs (frame %3 of %4x%5)")
                                         .arg(i).arg(j).arg(lines[i].frame)
                                         .arg(sizes[lines[i].frame].width).arg(sizes[lines[i].frame].height)));
            }
        }
    }

private Q_SLOTS:
    void initTestCase() { initTestResources(); }

    // For axis 0 the strip is as wide as a frame and as high as its lines; for axis 1 it is as
    // high as a frame and as wide as its lines. Side 0 adds new bands at the end, side 1 at the
    // start.
    void addImgLineCutsAndJoins_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("axis");
        QTest::addColumn<int>("side");
        QTest::addColumn<QSize>("stripSize");
        QTest::addColumn<QVector<Band>>("lines");
        QTest::newRow("first band alone") << 1 << 100 << 2 << 0 << 0 << QSize(640, 2) << QVector<Band>{{0, 100}, {0, 101}};
        QTest::newRow("three frames, standard") << 3 << 100 << 2 << 0 << 0 << QSize(640, 6)
                                                << QVector<Band>{{0, 100}, {0, 101}, {1, 100}, {1, 101}, {2, 100}, {2, 101}};
        // Invert reverses the bands, not the lines inside a band: frame 2 comes first, but still
        // with row 100 above row 101.
        QTest::newRow("three frames, invert") << 3 << 100 << 2 << 0 << 1 << QSize(640, 6)
                                              << QVector<Band>{{2, 100}, {2, 101}, {1, 100}, {1, 101}, {0, 100}, {0, 101}};
        QTest::newRow("width 0 cuts one row") << 2 << 7 << 0 << 0 << 0 << QSize(640, 2) << QVector<Band>{{0, 7}, {1, 7}};
        // Row 479 is the last of 480, so a band of two rows is cut to one and two frames give two
        // lines, not four.
        QTest::newRow("band cut off at the edge") << 2 << 479 << 2 << 0 << 0 << QSize(640, 2) << QVector<Band>{{0, 479}, {1, 479}};
        QTest::newRow("columns, invert") << 3 << 10 << 3 << 1 << 1 << QSize(9, 480)
                                         << QVector<Band>{{2, 10}, {2, 11}, {2, 12}, {1, 10}, {1, 11}, {1, 12}, {0, 10}, {0, 11}, {0, 12}};
        // Columns 638 to 642 are asked for, but the frame ends at 639. Two columns per frame
        // remain, hence a strip 4 wide.
        QTest::newRow("columns, standard, at the edge") << 2 << 638 << 5 << 1 << 0 << QSize(4, 480)
                                                        << QVector<Band>{{0, 638}, {0, 639}, {1, 638}, {1, 639}};
    }
    void addImgLineCutsAndJoins()
    {
        QFETCH(int, frames);
        QFETCH(int, position);
        QFETCH(int, width);
        QFETCH(int, axis);
        QFETCH(int, side);
        QFETCH(QSize, stripSize);
        QFETCH(QVector<Band>, lines);
        StripDocument view;
        int appended = 0;
        // Counts the signals, which must come exactly once for each frame that joins.
        connect(&view, &StripDocument::bandsJoined, this, [&] { ++appended; });
        for (int k = 0; k < frames; ++k)
            QVERIFY(view.addImgLine(patternFrame(k, cv::Size(640, 480)), position, width, axis, side));
        QCOMPARE(appended, frames);
        const cv::Mat strip = view.image();
        QCOMPARE(strip.type(), CV_8UC3);
        QCOMPARE(QSize(strip.cols, strip.rows), stripSize);
        verifyLines(strip, axis, lines, QVector<cv::Size>(frames, cv::Size(640, 480)));
    }

    void defaultsCutTheFirstRow()
    {
        StripDocument view;
        // Only the frame is passed, so the defaults decide: row 0, one row high, axis 0. Frame 5
        // needs a list of six sizes in verifyLines.
        view.addImgLine(patternFrame(5, cv::Size(32, 16)));
        verifyLines(view.image(), 0, {{5, 0}}, QVector<cv::Size>(6, cv::Size(32, 16)));
    }

    void coloursAreTheFramesColours()
    {
        // Pure blue, green and red frames, BGR, must show as blue, green and red in the RGB strip.
        StripDocument view;
        const QList<QPair<cv::Scalar, cv::Vec3b>> colours{
            {cv::Scalar(255, 0, 0), cv::Vec3b(0, 0, 255)},
            {cv::Scalar(0, 255, 0), cv::Vec3b(0, 255, 0)},
            {cv::Scalar(0, 0, 255), cv::Vec3b(255, 0, 0)},
        };
        // Each call adds one row with the default arguments, so strip row i belongs to colours[i].
        for (const auto& colour : colours)
            view.addImgLine(cv::Mat(4, 4, CV_8UC3, colour.first));
        for (int i = 0; i < colours.size(); ++i)
            QCOMPARE(view.image().at<cv::Vec3b>(i, 0), colours[i].second);
    }

    void bandWithoutPixelsLeavesTheStrip_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("axis");
        // Rows run from 0 to 479, which makes 480 the first position with nothing to cut.
        QTest::newRow("row past the edge") << 480 << 0;
        QTest::newRow("far past the edge") << 100000 << 0;
        QTest::newRow("column past the edge") << 640 << 1;
    }
    void bandWithoutPixelsLeavesTheStrip()
    {
        QFETCH(int, position);
        QFETCH(int, axis);
        StripDocument view;
        view.addImgLine(patternFrame(0, cv::Size(640, 480)), 0, 1, axis);
        // A deep copy, since the strip's own Mat could share its pixels with the document and
        // would then change along with it.
        const cv::Mat before = view.image().clone();
        int appended = 0;
        connect(&view, &StripDocument::bandsJoined, this, [&] { ++appended; });
        QVERIFY(!view.addImgLine(patternFrame(1, cv::Size(640, 480)), position, 4, axis));
        QVERIFY(!view.addImgLine(cv::Mat(), 0, 1, axis));
        QCOMPARE(appended, 0);
        // NORM_INF is the largest difference in any channel, so 0 means that every pixel is
        // unchanged.
        QCOMPARE(cv::norm(view.image(), before, cv::NORM_INF), 0.0);
    }

    void bandOfAnotherExtentIsFittedToTheStrip_data()
    {
        QTest::addColumn<int>("axis");
        QTest::addColumn<QSize>("otherFrame");
        QTest::newRow("rows, narrower frame") << 0 << QSize(320, 240);
        QTest::newRow("rows, wider frame") << 0 << QSize(1280, 720);
        QTest::newRow("columns, shorter frame") << 1 << QSize(320, 240);
    }
    void bandOfAnotherExtentIsFittedToTheStrip()
    {
        QFETCH(int, axis);
        QFETCH(QSize, otherFrame);
        StripDocument view;
        // A red band of two lines comes first, then a blue one of three. With plain colours,
        // fitting the second band to the strip's extent must leave its colour exact, whatever the
        // interpolation.
        view.addImgLine(cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 255)), 5, 2, axis);
        QVERIFY(view.addImgLine(cv::Mat(otherFrame.height(), otherFrame.width(), CV_8UC3, cv::Scalar(255, 0, 0)), 5, 3, axis));
        const cv::Mat strip = view.image();
        QCOMPARE(axis == 0 ? strip.cols : strip.rows, axis == 0 ? 640 : 480); // the strip keeps its extent
        QCOMPARE(axis == 0 ? strip.rows : strip.cols, 5);
        const cv::Mat newest = axis == 0 ? strip.rowRange(2, 5) : strip.colRange(2, 5);
        QCOMPARE(cv::norm(newest, cv::Mat(newest.size(), CV_8UC3, cv::Scalar(0, 0, 255)), cv::NORM_INF), 0.0);
    }

    void greyAndAlphaFramesJoinAsColour()
    {
        StripDocument view;
        view.addImgLine(cv::Mat(4, 6, CV_8UC1, cv::Scalar(77)));
        // The alpha value 4 is dropped and BGR 1, 2, 3 turns into RGB 3, 2, 1. The grey value
        // above is repeated in all three channels.
        view.addImgLine(cv::Mat(4, 6, CV_8UC4, cv::Scalar(1, 2, 3, 4)));
        QCOMPARE(view.image().at<cv::Vec3b>(0, 0), cv::Vec3b(77, 77, 77));
        QCOMPARE(view.image().at<cv::Vec3b>(1, 0), cv::Vec3b(3, 2, 1));
    }

    // Many bands at both ends, through many chunks: the strip must hold each band exactly once,
    // in order, and a copy of the strip taken earlier must not change as the strip grows. With a
    // small memory budget most of it goes to the scratch file, from both ends.
    void growsAtBothEndsWithoutLosingBands_data()
    {
        QTest::addColumn<int>("axis");
        QTest::addColumn<bool>("spilled");
        QTest::newRow("rows") << 0 << false;
        QTest::newRow("columns") << 1 << false;
        QTest::newRow("rows, mostly on disk") << 0 << true;
        QTest::newRow("columns, mostly on disk") << 1 << true;
    }
    void growsAtBothEndsWithoutLosingBands()
    {
        QFETCH(int, axis);
        QFETCH(bool, spilled);
        const cv::Size size(40, 30);
        StripDocument view;
        QTemporaryDir cache;
        // A row of 40 pixels takes 120 bytes, so 3000 rows need 360,000 bytes, and 3000 columns of
        // 30 pixels need 270,000. Either is far above the budget.
        constexpr long long budget = 20000; // a few dozen lines
        if (spilled) {
            view.setMemoryBudget(budget);
            view.setSpillFolder(cache.path());
        }
        QVector<Band> lines;
        cv::Mat earlyCopy;
        cv::Mat earlyView;
        for (int k = 0; k < 3000; ++k) {
            // Frames 0, 3, 6 and so on go to the front, the others to the back: 1000 bands at one
            // end and 2000 at the other, interleaved.
            const bool front = (k % 3) == 0;
            const int line = k % 7;
            view.addImgLine(patternFrame(k, size), line, 1, axis, front ? 1 : 0);
            // The expected list grows at the same end as the strip, so it stays in strip order
            // without sorting.
            if (front)
                lines.prepend({k, line});
            else
                lines.append({k, line});
            // With 501 bands joined, keeps both the Mat the document returned and a deep copy of
            // it. The 2499 bands that follow must not write into the first.
            if (k == 500) {
                earlyView = view.image();
                earlyCopy = earlyView.clone();
            }
        }
        verifyLines(view.image(), axis, lines, QVector<cv::Size>(3000, size));
        QCOMPARE(cv::norm(earlyView, earlyCopy, cv::NORM_INF), 0.0);
        if (spilled) {
            // Both sides of the budget are checked: part of the strip has left memory, and what
            // stayed fits.
            QVERIFY(view.strip().bytesOnDisk() > 0);
            QVERIFY(view.strip().bytesInMemory() <= budget);
            QVERIFY(QDir(cache.path()).isEmpty()); // the scratch file has no name to leave behind
        }
    }

    // The view paints the strip itself: what is on screen is the strip, at the left, centred
    // vertically while it is shorter than the view.
    // Two strips at once, as in two windows, past their memory in the same cache folder: each has
    // its own scratch file, and neither sees the other's bands.
    void twoStripsKeepTheirOwnScratchFiles()
    {
        QTemporaryDir cache;
        const cv::Size size(40, 30);
        StripDocument first;
        StripDocument second;
        QVector<Band> firstLines;
        QVector<Band> secondLines;
        for (StripDocument* document : {&first, &second}) {
            // 4000 bytes hold 33 rows of 120 bytes, so most of the 400 rows of each strip have to
            // go to disk.
            document->setMemoryBudget(4000);
            document->setSpillFolder(cache.path());
        }
        for (int k = 0; k < 400; ++k) {
            first.addImgLine(patternFrame(k, size), k % 30, 1, 0, 0);
            firstLines.append({k, k % 30});
            // The same frames go into both strips, but from different rows: k % 30 and 29 - k % 30
            // add up to 29 and so are never equal. A band that strayed into the other strip would
            // show.
            second.addImgLine(patternFrame(k, size), 29 - k % 30, 1, 0, 1);
            secondLines.prepend({k, 29 - k % 30});
        }
        QVERIFY(first.strip().bytesOnDisk() > 0 && second.strip().bytesOnDisk() > 0);
        verifyLines(first.image(), 0, firstLines, QVector<cv::Size>(400, size));
        verifyLines(second.image(), 0, secondLines, QVector<cv::Size>(400, size));
    }

    void paintsTheStrip_data()
    {
        QTest::addColumn<int>("axis");
        QTest::addColumn<int>("side");
        QTest::addColumn<QSize>("viewSize");
        QTest::addColumn<bool>("spilled");
        // The strip is 99 rows high, not 100, because frame 39 is cut at its last row. In a view
        // 200 high it starts at (200 - 99) / 2 = 50.
        QTest::newRow("rows, taller view") << 0 << 0 << QSize(120, 200) << false;
        QTest::newRow("rows, invert") << 0 << 1 << QSize(100, 60) << false;
        QTest::newRow("columns") << 1 << 0 << QSize(150, 40) << false;
        QTest::newRow("columns, invert") << 1 << 1 << QSize(150, 40) << false;
        // Painted from the scratch file, across many chunks.
        QTest::newRow("rows, mostly on disk") << 0 << 0 << QSize(120, 200) << true;
        QTest::newRow("columns, invert, mostly on disk") << 1 << 1 << QSize(150, 40) << true;
    }
    void paintsTheStrip()
    {
        QFETCH(int, axis);
        QFETCH(int, side);
        QFETCH(QSize, viewSize);
        QFETCH(bool, spilled);
        StripDocument document;
        QTemporaryDir cache;
        if (spilled) {
            // Room for 10 rows of 300 bytes, or 25 columns of 120 bytes, out of about 100 lines.
            document.setMemoryBudget(3000);
            document.setSpillFolder(cache.path());
        }
        StripImageWidget view(&document);
        view.resize(viewSize);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (int k = 0; k < 50; ++k) {
            document.addImgLine(patternFrame(k, cv::Size(100, 40)), k % 40, 2, axis, side);
            // Waits a little longer than one display interval after bands 0, 10, 20, 30 and 40, so
            // the view can show the strip at several stages of its growth and not just at the end.
            if (k % 10 == 0)
                QTest::qWait(StripImageWidget::displayIntervalMs + 10);
        }
        QTest::qWait(StripImageWidget::displayIntervalMs + 10);
        // Checked in both directions: the spilled rows must use the disk and the others must not.
        QCOMPARE(document.strip().bytesOnDisk() > 0, spilled);
        const cv::Mat strip = document.image();
        QCOMPARE(view.sizeHint(), QSize(strip.cols, strip.rows));
        const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB888);
        // A strip higher than the view starts at its top edge, as the negative difference is
        // raised to 0.
        const int top = std::max(0, (shown.height() - strip.rows) / 2);
        int compared = 0;
        for (int y = 0; y < std::min(strip.rows, shown.height() - top); y += 3)
            for (int x = 0; x < std::min(strip.cols, shown.width()); x += 3) {
                const QColor pixel = shown.pixelColor(x, y + top);
                const cv::Vec3b want = strip.at<cv::Vec3b>(y, x);
                QCOMPARE(cv::Vec3b(pixel.red(), pixel.green(), pixel.blue()), want);
                ++compared;
            }
        // Keeps the test from passing on an empty comparison. A strip of 100 by 40 pixels, sampled
        // at every third pixel both ways, gives 34 * 14 = 476.
        QVERIFY(compared > 100);
    }
};

QTEST_MAIN(StripTest)
#include "test_strip.moc"
