// Work spread over many machines: shares of a batch, parts of one strip and their join.
#include "output/rowreader.h"
#include "output/stripwriter.h"
#include "parts/partrecord.h"
#include "parts/workshare.h"
#include "run/partplan.h"
#include "run/scan.h"
#include "testsupport.h"
#include "videofixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <zlib.h>

#include <csignal>
#include <random>
#include <map>
#include <set>

namespace {
using fixtures::bytesOf;
using fixtures::samePixels;

// Each line of a manifest, by its input.
std::map<QString, QJsonObject> manifestLines(const QString& path)
{
    // Keyed by input, so a second line for the same input would replace the first: lines.size()
    // counts distinct inputs, not lines.
    std::map<QString, QJsonObject> lines;
    // The manifest holds one JSON object per line. The newline that ends the last line leaves an
    // empty piece after the split, which is skipped.
    for (const QByteArray& line : bytesOf(path).split('\n'))
        if (!line.isEmpty()) {
            // A line that does not parse gives an empty object and lands under the empty key.
            // Nothing fails here; the caller's checks on the inputs it expects do.
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            lines[object.value("input").toString()] = object;
        }
    return lines;
}
} // namespace

// Two kinds of test share this class: some call WorkShare and PartPlan directly with tables of
// values, the others run the command-line program in a folder below dir and examine its exit code,
// messages and files. Qt Test runs initTestCase first and pairs each X_data with X, once per row.
// Files made directly in dir, such as the clip and the stills, outlive a test and are used by
// later ones, so a test must not change them.
class PartsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString video; // 90 frames of 64 x 48, lossless

    // The leading :: is needed: inside the class this member hides the helper of the same name,
    // and the unqualified call would not accept two arguments.
    QString freshFolder(const QString& name) { return ::freshFolder(dir, name); }
    // Twelve PNG stills of 64 x 48, each a frame of the clip.
    QString stillsFolder()
    {
        const QString folder = dir.filePath("stills");
        // The first row that asks for the stills makes them; later rows get the same folder. Its
        // existence is enough of a sign, since dir is new for each run of the program.
        if (QDir(folder).exists())
            return folder;
        QDir().mkpath(folder);
        // The number is padded to two digits so that the order of the names is the order of the
        // frames: still-02 sorts before still-10, where still-2 would not.
        for (int k = 0; k < 12; ++k)
            cv::imwrite(QStringLiteral("%1/still-%2.png").arg(folder).arg(k, 2, 10, QLatin1Char('0')).toStdString(),
                        fixtures::patternFrame(k, cv::Size(64, 48)));
        return folder;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // When a check fails in initTestCase, Qt Test runs none of the other tests, so they can
        // rely on dir and video.
        QVERIFY(dir.isValid());
        video = dir.filePath("clip.avi");
        // The rows further down count on these 90 frames: a step of 9 takes 10 of them, a step of
        // 30 takes 3 and a step of 45 takes 2. Another length would change what those rows cover.
        fixtures::writeVideo(video, 90, cv::Size(64, 48));
    }

    void shareTexts_data()
    {
        // One row per text. In a refused row the count is only a filler, as the test reads it
        // after a successful parse alone.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index"); // -1: refused
        QTest::addColumn<int>("count");
        QTest::newRow("first of eight") << "0/8" << 0 << 8;
        QTest::newRow("last of eight") << "7/8" << 7 << 8;
        QTest::newRow("the only one") << "0/1" << 0 << 1;
        // Indexes start at 0, so the last share of eight is 7/8 and 8/8 is already outside.
        QTest::newRow("index past the count") << "8/8" << -1 << 0;
        QTest::newRow("no count") << "3" << -1 << 0;
        QTest::newRow("negative") << "-1/4" << -1 << 0;
        QTest::newRow("zero tasks") << "0/0" << -1 << 0;
        QTest::newRow("words") << "a/b" << -1 << 0;
        // Number parsers often skip leading blanks; this row holds the parser to the exact form
        // K/N.
        QTest::newRow("spaces") << " 1/4" << -1 << 0;
    }
    void shareTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(int, count);
        const std::optional<WorkShare> share = WorkShare::parse(text);
        // An index of -1 in the row stands for a refusal, so the parse must succeed exactly when
        // the expected index is 0 or more.
        QCOMPARE(share.has_value(), index >= 0);
        if (share) {
            QCOMPARE(share->index, index);
            QCOMPARE(share->count, count);
        }
    }

    // Every input goes to exactly one share, the same one whatever order the inputs came in.
    void everyInputToExactlyOneShare()
    {
        // Deliberately unsorted, with names that are easy to mix up: a/1.mp4 and a/1.mkv differ in
        // suffix alone, and 9 and 10 sort differently as text and as numbers.
        const QStringList inputs{"c/9.mp4", "a/1.mp4", "b/10.mp4", "a/2.mp4", "z.mp4", "m.mkv", "a/1.mkv"};
        QStringList reversed = inputs;
        std::reverse(reversed.begin(), reversed.end());
        // Goes past the seven inputs on purpose: with 8 or 9 shares some have to come out empty,
        // and the rest must still cover everything.
        for (int count = 1; count <= 9; ++count) {
            // A multiset, not a set, so that an input given to two shares shows up as a duplicate
            // in the final comparison instead of vanishing.
            std::multiset<QString> taken;
            for (int index = 0; index < count; ++index) {
                QStringList mine, mineReversed;
                // pick returns positions in the list it was given, so they differ between the two
                // orders. Only the names they lead to can be compared.
                for (int position : WorkShare{index, count}.pick(inputs))
                    mine << inputs.at(position);
                for (int position : WorkShare{index, count}.pick(reversed))
                    mineReversed << reversed.at(position);
                // Compares lists, not sets: a share must hold the same inputs and also in the same
                // sequence, whichever order they arrived in.
                QCOMPARE(mine, mineReversed);
                // The inputs divided by the shares, rounded up, is the most a share may hold. For
                // 7 inputs and 3 shares that is (7 + 2) / 3 = 3; for 9 shares it is (7 + 8) / 9 =
                // 1. This keeps the shares even.
                QVERIFY(mine.size() <= (inputs.size() + count - 1) / count);
                taken.insert(mine.begin(), mine.end());
            }
            // Taken together, the shares give back the inputs: none lost, none doubled.
            QCOMPARE(taken, std::multiset<QString>(inputs.begin(), inputs.end()));
        }
    }

    void shareFromTheEnvironment_data()
    {
        // Each row is a small environment with the result expected from it. countGiven plays the
        // part of --shard-count, with 0 for not given, and problem is a piece of the message a
        // refused row must produce.
        QTest::addColumn<QStringList>("variables"); // NAME=value
        QTest::addColumn<int>("countGiven");
        QTest::addColumn<int>("index"); // -1: refused
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("problem");
        QTest::newRow("Slurm from 0") << QStringList{"SLURM_ARRAY_TASK_ID=2", "SLURM_ARRAY_TASK_MIN=0", "SLURM_ARRAY_TASK_COUNT=4"}
                                      << 0 << 2 << 4 << "";
        // The index is counted from the array's lowest task ID: 1 - 1 = 0, so an array numbered
        // from 1 still has a share 0.
        QTest::newRow("Slurm from 1") << QStringList{"SLURM_ARRAY_TASK_ID=1", "SLURM_ARRAY_TASK_MIN=1", "SLURM_ARRAY_TASK_COUNT=10"}
                                      << 0 << 0 << 10 << "";
        // With a step the distance from the lowest ID is divided by it: IDs 1, 3, 5, 7, 9 are five
        // tasks, and ID 7 is (7 - 1) / 2 = 3.
        QTest::newRow("Slurm with a step") << QStringList{"SLURM_ARRAY_TASK_ID=7", "SLURM_ARRAY_TASK_MIN=1", "SLURM_ARRAY_TASK_COUNT=5",
                                                          "SLURM_ARRAY_TASK_STEP=2"} << 0 << 3 << 5 << "";
        // Here 9 - 1 = 8 is not below the count of 3, as happens with an array given as a list
        // with gaps. Such an ID has no share and must be refused.
        QTest::newRow("Slurm list, off the range") << QStringList{"SLURM_ARRAY_TASK_ID=9", "SLURM_ARRAY_TASK_MIN=1", "SLURM_ARRAY_TASK_COUNT=3"}
                                                   << 0 << -1 << 0 << "not a list";
        QTest::newRow("Slurm without a count") << QStringList{"SLURM_ARRAY_TASK_ID=1", "SLURM_ARRAY_TASK_MIN=0"}
                                               << 0 << -1 << 0 << "SLURM_ARRAY_TASK_COUNT";
        // Both schedulers' variables are present and a count of 3 is given too. Slurm's values win
        // altogether: index 0 and count 2, not index 1 or count 3.
        QTest::newRow("Slurm before Kubernetes") << QStringList{"SLURM_ARRAY_TASK_ID=0", "SLURM_ARRAY_TASK_MIN=0", "SLURM_ARRAY_TASK_COUNT=2",
                                                                "JOB_COMPLETION_INDEX=1"} << 3 << 0 << 2 << "";
        // The completion index comes without a count in this environment, so the count must be
        // given by the caller.
        QTest::newRow("Kubernetes") << QStringList{"JOB_COMPLETION_INDEX=4"} << 6 << 4 << 6 << "";
        QTest::newRow("Kubernetes without --shard-count") << QStringList{"JOB_COMPLETION_INDEX=4"} << 0 << -1 << 0 << "--shard-count";
        // Six shares are numbered 0 to 5, so index 6 is the first one too many.
        QTest::newRow("Kubernetes past the count") << QStringList{"JOB_COMPLETION_INDEX=6"} << 6 << -1 << 0 << "below --shard-count 6";
        QTest::newRow("neither") << QStringList{"SLURM_JOB_ID=12"} << 0 << -1 << 0 << "JOB_COMPLETION_INDEX";
        QTest::newRow("Slurm array of no task") << QStringList{"SLURM_ARRAY_TASK_ID=0", "SLURM_ARRAY_TASK_MIN=0", "SLURM_ARRAY_TASK_COUNT=0"}
                                                << 0 << -1 << 0 << "SLURM_ARRAY_TASK_COUNT is 0: an array has at least one task";
    }
    void shareFromTheEnvironment()
    {
        QFETCH(QStringList, variables);
        QFETCH(int, countGiven);
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(QString, problem);
        // Stands in for the process environment, so the rows need not touch the real one and
        // variables set on the machine cannot leak in. A name that is not in the row gives a null
        // string; section(..., 1) keeps everything after the first equals sign.
        const auto variable = [&](const char* name) {
            for (const QString& item : variables)
                if (item.section(QLatin1Char('='), 0, 0) == QLatin1String(name))
                    return item.section(QLatin1Char('='), 1);
            return QString();
        };
        const Expected<WorkShare> share = WorkShare::fromEnvironment(variable, countGiven);
        QCOMPARE(static_cast<bool>(share), index >= 0);
        if (share) {
            QCOMPARE(share->index, index);
            QCOMPARE(share->count, count);
        } else {
            // A refusal has to say what is wrong, in most rows by naming the variable or option at
            // fault.
            QVERIFY2(share.failure().message().contains(problem), qPrintable(share.failure().message()));
        }
    }

    void partsAreCutAtKeyframesNearTheEvenCut_data()
    {
        // Cuts are counted in taken frames, not in frame numbers of the video: they begin with 0,
        // end with the number taken, and have one entry more than there are parts. Part k runs
        // from cut k up to, but not including, cut k + 1.
        QTest::addColumn<QVector<long long>>("keyframes");
        QTest::addColumn<long long>("first");
        QTest::addColumn<long long>("taken");
        QTest::addColumn<long long>("step");
        QTest::addColumn<int>("count");
        QTest::addColumn<QVector<long long>>("cuts");
        const QVector<long long> every250{0, 250, 500, 750, 1000, 1250, 1500, 1750};
        // When every frame is a keyframe the even cuts stand: 10 frames in 3 parts give 10 / 3 = 3
        // and 20 / 3 = 6, rounded down.
        QTest::newRow("every frame a keyframe") << QVector<long long>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 0LL << 10LL << 1LL << 3
                                                << QVector<long long>{0, 3, 6, 10};
        // The even cuts are 450, 900 and 1350. They move to 500, 1000 and 1250; the last goes down
        // because 1250 is 100 frames away and 1500 is 150.
        QTest::newRow("to the nearest keyframe") << every250 << 0LL << 1800LL << 1LL << 4 << QVector<long long>{0, 500, 1000, 1250, 1800};
        // The cut at 900 moves 100 frames to keyframe 1000, but 450 and 1350 stay: their nearest
        // keyframes are 450 and 350 frames off, too far for parts of 450 frames.
        QTest::newRow("none near: the even cut") << QVector<long long>{0, 1000} << 0LL << 1800LL << 1LL << 4
                                                 << QVector<long long>{0, 450, 1000, 1350, 1800};
        // Frame 850 is the even cut; keyframe 750 is nearer than 1000, and frame 751 the first taken from it.
        QTest::newRow("from a frame, every 3rd") << every250 << 100LL << 500LL << 3LL << 2 << QVector<long long>{0, 217, 500};
        // With a single keyframe at 0 no cut may move there, or parts would come out empty. Each
        // of the seven parts keeps its one frame.
        QTest::newRow("more parts than keyframes") << QVector<long long>{0} << 0LL << 7LL << 1LL << 7
                                                   << QVector<long long>{0, 1, 2, 3, 4, 5, 6, 7};
    }
    void partsAreCutAtKeyframesNearTheEvenCut()
    {
        QFETCH(QVector<long long>, keyframes);
        QFETCH(long long, first);
        QFETCH(long long, taken);
        QFETCH(long long, step);
        QFETCH(int, count);
        QFETCH(QVector<long long>, cuts);
        const std::vector<long long> made =
            PartPlan::cuts(std::vector<long long>(keyframes.begin(), keyframes.end()), first, taken, step, count);
        QCOMPARE(QVector<long long>(made.begin(), made.end()), cuts);
    }

    // The parts joined are the single run's strip, pixel for pixel and band time for band time:
    // in either direction and side, with a step, a range and thick bands, a moving slit, pieces
    // of either kind, written streamed or gathered (a format that needs the picture whole, a time
    // scale, a memory limit that makes columns come in slices).
    void partsJoinIntoTheWholeRun_data()
    {
        // options go to the whole run and to every part alike, joinOptions to the join alone. The
        // entries starting with @ are no options of the program: the test removes them and chooses
        // the input by them.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("parts");
        QTest::addColumn<QString>("pieceExtension");
        QTest::addColumn<QStringList>("joinOptions"); // and the output
        QTest::newRow("rows, TIFF pieces") << QStringList{"--position", "center"} << 4 << "tif" << QStringList{"-o", "j.png"};
        QTest::newRow("rows, PNG pieces, to TIFF") << QStringList{"--position", "7", "--width", "3"} << 3 << "png"
                                                   << QStringList{"-o", "j.tif"};
        QTest::newRow("rows inverted, a step and a range") << QStringList{"--side", "invert", "--step", "4", "--from", "5f", "--to", "80f"}
                                                           << 4 << "png" << QStringList{"-o", "j.png"};
        QTest::newRow("columns inverted, thick, side by side") << QStringList{"--direction", "columns", "--side", "invert",
                                                                              "--width", "2", "--step", "3"}
                                                               << 3 << "tif" << QStringList{"-o", "j.png"};
        QTest::newRow("columns, gathered in slices") << QStringList{"--direction", "columns", "--position", "10"} << 4 << "png"
                                                     << QStringList{"--memory-limit", "20K", "-o", "j.jp2"};
        // The slit must stand where it stood in the whole run for the same frame. A part that
        // moved it over its own frames alone would not match.
        QTest::newRow("moving slit, with a time scale") << QStringList{"--position", "0:40"} << 2 << "tif"
                                                        << QStringList{"--ruler", "-o", "j.png"};
        // Each part has about a third of the frames. If it fitted its own third to the length it
        // would choose a smaller step than the whole run, so the step has to come from all 90
        // frames.
        QTest::newRow("the step chosen from the whole run") << QStringList{"--max-length", "17"} << 3 << "png" << QStringList{"-o", "j.png"};
        // With B-frames the order of decoding is not the order of showing, so a part that starts
        // in mid-video must still begin on exactly its own first frame.
        QTest::newRow("H.264 with B-frames, cut at keyframes") << QStringList{"--position", "20", "@h264"} << 4 << "tif"
                                                               << QStringList{"-o", "j.png"};
        // Ten frames do not divide evenly by seven, so some pieces hold a single band and others
        // more.
        QTest::newRow("seven parts of ten frames") << QStringList{"--step", "9"} << 7 << "png" << QStringList{"-o", "j.png"};
        // Parts that get no frame are empty pieces: an array of any size over any file works.
        QTest::newRow("eight parts of three frames") << QStringList{"--step", "30"} << 8 << "png" << QStringList{"-o", "j.png"};
        // A folder of images is cut by its images' numbers, as a video by its frames'.
        QTest::newRow("a folder of images, a step and a range") << QStringList{"--step", "2", "--from", "1f", "--to", "10f", "@stills"}
                                                                << 3 << "png" << QStringList{"-o", "j.png"};
        QTest::newRow("a folder of images, columns, a moving slit") << QStringList{"--direction", "columns", "--position", "2:60",
                                                                                   "@stills"}
                                                                    << 4 << "tif" << QStringList{"-o", "j.png"};
        // Two frames for five parts leave at least three pieces empty, here in columns and TIFF.
        QTest::newRow("five parts of two frames, columns") << QStringList{"--step", "45", "--direction", "columns"} << 5 << "tif"
                                                           << QStringList{"-o", "j.png"};
    }
    void partsJoinIntoTheWholeRun()
    {
        QFETCH(QStringList, options);
        QFETCH(int, parts);
        QFETCH(QString, pieceExtension);
        QFETCH(QStringList, joinOptions);
        const QString folder = freshFolder("join");
        // "@h264": a clip with a keyframe every 30 frames and B-frames in place of the lossless one.
        const QString input = options.removeAll("@h264") > 0    ? dir.filePath("gop.mp4")
                              : options.removeAll("@stills") > 0 ? stillsFolder()
                                                                  : video;
        // Made by the first row that needs it and kept for later ones. -g 30 allows at most 30
        // frames from one keyframe to the next; 9 seconds at 25 frames a second make 225 frames.
        if (input.endsWith(".mp4") && !QFileInfo::exists(input))
            QVERIFY(videofixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "9", "-c:v", "libx264",
                                      "-g", "30", "-bf", "2", "-pix_fmt", "yuv420p", input}));
        // Rows must keep the output name as the last of the joinOptions, since it is read from
        // there.
        const QString output = joinOptions.last();
        // The whole run is written in the same format as the join, so whatever the format does to
        // the pixels it does on both sides.
        const QString wholeOutput = "whole." + QFileInfo(output).suffix();
        // The time scale is drawn by the join, and a part refuses --ruler, so the option goes to
        // the whole run separately and not through options.
        const QStringList wholeRuler = joinOptions.contains("--ruler") ? QStringList{"--ruler"} : QStringList();
        ProgramRun run = runCli(options + wholeRuler + QStringList{"-q", "-o", wholeOutput, "--times", "whole.csv", input}, folder);
        QCOMPARE(run.exitCode, 0);
        QStringList pieces;
        for (int k = parts - 1; k >= 0; --k) { // any order
            // The program puts the part's index in place of {part}, which is why the pieces are
            // collected under piece-0, piece-1 and so on.
            run = runCli(options + QStringList{"-q", "--part", QStringLiteral("%1/%2").arg(k).arg(parts), "-o",
                                               "piece-{part}." + pieceExtension, input},
                         folder);
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            pieces << QStringLiteral("piece-%1.%2").arg(k).arg(pieceExtension);
        }
        run = runCli(QStringList{"join"} + pieces + QStringList{"--times", "joined.csv"} + joinOptions, folder);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY(samePixels(fixtures::readRgb(folder + "/" + output), fixtures::readRgb(folder + "/" + wholeOutput)));
        // Byte for byte: times, order and layout of the joined table all have to match, not only
        // the values.
        QCOMPARE(bytesOf(folder + "/joined.csv"), bytesOf(folder + "/whole.csv"));
        // Two empty tables would also be equal. More than two lines shows that bands were listed,
        // even in the row that takes just two frames.
        QVERIFY(bytesOf(folder + "/whole.csv").count('\n') > 2);
        // Neither the runs nor the join may leave a temporary file behind.
        QCOMPARE(filesIn(folder, "*.tmp*"), QStringList());
    }

    // Pieces that are not the parts of one strip are refused before anything is written, and
    // the message names the piece and why.
    void joinRefusesPiecesThatDoNotBelong_data()
    {
        // The file names are those made in the test below. In most rows one wrong piece takes the
        // place of part 1 between two good ones, so the message has a single culprit to name.
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a part missing") << QStringList{"p-0.png", "p-2.png"} << "Part 1 of 3" << "is missing";
        // copy-1.png holds the same bytes as p-1.png and comes after it, so it is the one to be
        // named as the repeat.
        QTest::newRow("a part twice") << QStringList{"p-0.png", "p-1.png", "copy-1.png", "p-2.png"} << "copy-1.png" << "given twice";
        QTest::newRow("another input") << QStringList{"p-0.png", "other-1.png", "p-2.png"} << "other-1.png" << "part of";
        // The reason includes the start of the settings list, so the message must show how the
        // piece was made and not just that it differs.
        QTest::newRow("other settings") << QStringList{"p-0.png", "wide-1.png", "p-2.png"} << "wide-1.png"
                                        << "other settings than p-0.png (direction=rows side=standard band=slice width=2";
        QTest::newRow("cut in other parts") << QStringList{"p-0.png", "half-1.png", "p-2.png"} << "half-1.png" << "one of 2 parts";
        QTest::newRow("cut short") << QStringList{"p-0.png", "short-1.png", "p-2.png"} << "short-1.png" << "cut short";
        QTest::newRow("a layout that overflows") << QStringList{"p-0.png", "overflow-1.png", "p-2.png"} << "overflow-1.png"
                                                 << "record of its part cannot be read";
        QTest::newRow("a layout past any picture") << QStringList{"p-0.png", "too-long-1.png", "p-2.png"} << "too-long-1.png"
                                                   << "record of its part cannot be read";
        QTest::newRow("a header past its bytes") << QStringList{"p-0.png", "wide-claim-1.png", "p-2.png"} << "wide-claim-1.png"
                                                 << "claims more pixels than the file holds";
        QTest::newRow("a table past its bands") << QStringList{"p-0.png", "inflating-1.png", "p-2.png"} << "inflating-1.png"
                                                << "not a piece made with --part";
        QTest::newRow("not a piece") << QStringList{"p-0.png", "p-1.png", "plain.png", "p-2.png"} << "plain.png" << "not a piece";
        // The three parts are complete without notes.txt. An extra file that is no picture must
        // still stop the join and not be passed over.
        QTest::newRow("not a picture") << QStringList{"p-0.png", "p-1.png", "p-2.png", "notes.txt"} << "notes.txt" << "neither a PNG nor a TIFF";
    }
    void joinRefusesPiecesThatDoNotBelong()
    {
        QFETCH(QStringList, pieces);
        QFETCH(QString, named);
        QFETCH(QString, reason);
        const QString folder = dir.filePath("refusals");
        // The files are made by the first row and reused by the others, which only read them;
        // p-2.png tells whether that has happened.
        if (!QFileInfo::exists(folder + "/p-2.png")) {
            QVERIFY(QDir().mkpath(folder));
            const QString other = dir.filePath("other.avi");
            fixtures::writeVideo(other, 30, cv::Size(64, 48));
            const auto make = [&](const QStringList& arguments) { QCOMPARE(runCli(QStringList{"-q"} + arguments, folder).exitCode, 0); };
            for (int k = 0; k < 3; ++k)
                make({"--part", QStringLiteral("%1/3").arg(k), "-o", "p-{part}.png", video});
            make({"--part", "1/3", "-o", "other-{part}.png", other});
            make({"--part", "1/3", "--width", "2", "-o", "wide-{part}.png", video});
            make({"--part", "1/2", "-o", "half-{part}.png", video});
            // Made without --part, so this is a proper strip that carries no record of a part.
            make({"-o", "plain.png", video});
            QVERIFY(QFile::copy(folder + "/p-1.png", folder + "/copy-1.png"));
            // Records crafted to overflow the sums of their layout, or to claim more than a picture holds.
            Expected<std::unique_ptr<RowReader>> opened = RowReader::open(folder + "/p-1.png");
            QVERIFY2(opened, qPrintable(opened.failure().message()));
            // Moves the reader out of the result. It has to live on to the end of this block,
            // because craft and the inflating piece read the band table from it.
            const std::unique_ptr<RowReader> reader = std::move(*opened);
            // The record travels inside the picture's band table, so it is read from that text and
            // put back into it by withBandTimes.
            std::optional<PartRecord> record = PartRecord::fromBandTimes(reader->bandTimesCsv());
            QVERIFY(record);
            // A copy, because craft overwrites record->layout on each call and needs the genuine
            // runs every time.
            const std::vector<PartRecord::BandRun> real = record->layout;
            const cv::Mat pixels = fixtures::readRgb(folder + "/p-1.png");
            // Puts the given runs ahead of the genuine ones and writes the piece with its true
            // pixels. Everything but the layout is right, so the refusal can only come from the
            // layout.
            const auto craft = [&](const char* name, std::vector<PartRecord::BandRun> layout) {
                layout.insert(layout.end(), real.begin(), real.end());
                record->layout = layout;
                // writePicture reports through a message, and an empty one means success.
                QCOMPARE(writePicture(pixels, folder + "/" + name, StripFormat::Png, true, {},
                                    record->withBandTimes(reader->bandTimesCsv()))
                             .message(),
                         QString());
            };
            // Each number is 2 to the power 62. Their sum, 2 to the power 63, is one more than a
            // signed 64-bit integer holds.
            craft("overflow-1.png", {{4611686018427387904LL, 1, false}, {4611686018427387904LL, 1, false}});
            // 2,147,483,647 times 2 is 4,294,967,294, which fits easily in 64 bits. No sum
            // overflows here, so a check for overflow alone would let it pass.
            craft("too-long-1.png", {{0x7FFFFFFFLL, 2, false}});
            // A header that claims 2,000,000,000 columns (its CRC made anew), and a band table of
            // 64 MiB packed into a few kilobytes: neither is believed before a byte is spent on it.
            QByteArray wide = bytesOf(folder + "/p-1.png");
            // In a PNG chunk the type name is followed by the data and then a CRC. Counted from
            // the name, the width is at 4 to 7 and the CRC at 17 to 20, after 13 bytes of data.
            const int ihdr = wide.indexOf("IHDR");
            QVERIFY(ihdr > 0);
            // PNG stores numbers with the highest byte first: 2,000,000,000 is 0x77359400 and is
            // written as 77 35 94 00.
            for (int k = 0; k < 4; ++k)
                wide[ihdr + 4 + k] = static_cast<char>((2000000000u >> (24 - 8 * k)) & 0xFF);
            // The CRC covers the name and the data, 4 + 13 = 17 bytes. Left as it was, it would
            // have the header refused for its checksum, and the claimed size would never be put to
            // the test.
            const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(wide.constData() + ihdr), 17);
            for (int k = 0; k < 4; ++k)
                wide[ihdr + 17 + k] = static_cast<char>((crc >> (24 - 8 * k)) & 0xFF);
            QFile wideFile(folder + "/wide-claim-1.png");
            QVERIFY(wideFile.open(QIODevice::WriteOnly) && wideFile.write(wide) == wide.size());
            wideFile.close();
            // The genuine table, record included, comes first; one endless comment line after it
            // is all that is wrong.
            QCOMPARE(writePicture(pixels, folder + "/inflating-1.png", StripFormat::Png, true, {},
                                reader->bandTimesCsv() + "# " + std::string(64 << 20, 'x') + "\n")
                         .message(),
                     QString());
            // The first 100 bytes contain the 8-byte signature and the 25-byte header chunk, so
            // the file still presents itself as a PNG of the right size and only its data ends
            // early.
            QFile cut(folder + "/short-1.png");
            QVERIFY(cut.open(QIODevice::WriteOnly));
            cut.write(bytesOf(folder + "/p-1.png").left(100));
            cut.close();
            // No explicit close: the file is closed, and so flushed, when the block ends, before
            // the join runs.
            QFile notes(folder + "/notes.txt");
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("not a strip\n");
        }
        // Within 600 MB: a piece that claims gigabytes is refused before it costs them.
        const ProgramRun run = runCliWithin(QStringList{"join"} + pieces + QStringList{"-o", "joined.png", "--times", "joined.csv"},
                                            folder, 600);
        // Exit code 1 is for work that failed; wrong usage gives 2, as usageErrors checks.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(named) && run.err.contains(reason), qPrintable(run.err));
        // Exactly one line of error, without a trail of follow-up messages.
        QCOMPARE(run.err.trimmed().count(QLatin1Char('\n')), 0);
        // Neither output may exist, not even in part. All rows share this folder, so a file left
        // by one row would also fail the later ones.
        QVERIFY(!QFileInfo::exists(folder + "/joined.png"));
        QVERIFY(!QFileInfo::exists(folder + "/joined.csv"));
    }

    // A batch run again with --skip-existing makes only what is missing; the manifest says what
    // became of each input, and a bad input fails alone.
    void skipExistingDoesOnlyWhatIsMissing()
    {
        const QString folder = freshFolder("batch");
        QStringList inputs;
        for (int k = 0; k < 4; ++k) {
            inputs << QStringLiteral("clip%1.avi").arg(k);
            // The clips have 10, 11, 12 and 13 frames, so the counts in the manifest show which
            // clip a line speaks of.
            fixtures::writeVideo(folder + "/" + inputs.last(), 10 + k, cv::Size(32, 24));
        }
        QFile broken(folder + "/broken.avi");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a video");
        broken.close();
        // The bad input comes last so that the second run can drop it by cutting off the last
        // argument.
        const QStringList batch = QStringList{"-q", "-o", "{name}.png", "--times", "{name}.csv", "--manifest", "m.jsonl"} +
                                  inputs + QStringList{"broken.avi"};
        ProgramRun run = runCli(batch, folder);
        // One bad input makes the whole batch exit with 1, though the others are written.
        QCOMPARE(run.exitCode, 1);
        std::map<QString, QJsonObject> lines = manifestLines(folder + "/m.jsonl");
        QCOMPARE(lines.size(), size_t(5));
        QCOMPARE(lines["broken.avi"].value("status").toString(), QStringLiteral("failed"));
        QVERIFY(lines["broken.avi"].value("error").toString().contains("broken.avi"));
        QCOMPARE(lines["clip3.avi"].value("status").toString(), QStringLiteral("written"));
        // clip3 has 10 + 3 = 13 frames, and without a step each frame becomes one band.
        QCOMPARE(lines["clip3.avi"].value("frames").toInt(), 13);
        QCOMPARE(lines["clip3.avi"].value("bands").toInt(), 13);

        const QByteArray kept = bytesOf(folder + "/clip0.png");
        // The time is kept beside the bytes because a picture made again from the same clip could
        // have the same bytes; only the time shows that it was left alone.
        const QDateTime keptTime = QFileInfo(folder + "/clip0.png").lastModified();
        QVERIFY(QFile::remove(folder + "/clip1.png"));
        QVERIFY(QFile::remove(folder + "/clip2.csv")); // half done: its picture is made again too
        // mid drops broken.avi, so nothing is left to fail and the run has to exit with 0.
        run = runCli(QStringList{"--skip-existing"} + batch.mid(0, batch.size() - 1), folder);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // Read again, since the second run wrote its own manifest under the same name. Skipped
        // inputs must be listed in it too.
        lines = manifestLines(folder + "/m.jsonl");
        QCOMPARE(lines["clip0.avi"].value("status").toString(), QStringLiteral("skipped"));
        QCOMPARE(lines["clip3.avi"].value("status").toString(), QStringLiteral("skipped"));
        QCOMPARE(lines["clip1.avi"].value("status").toString(), QStringLiteral("written"));
        QCOMPARE(lines["clip2.avi"].value("status").toString(), QStringLiteral("written"));
        QCOMPARE(QFileInfo(folder + "/clip0.png").lastModified(), keptTime);
        QCOMPARE(bytesOf(folder + "/clip0.png"), kept);
        QVERIFY(QFileInfo::exists(folder + "/clip1.png") && QFileInfo::exists(folder + "/clip2.csv"));
    }

    // A task the scheduler ends (SIGTERM) still leaves its manifest: what it wrote, and the
    // inputs it did not reach as failed.
    void manifestWrittenWhenTerminated()
    {
        const QString folder = freshFolder("terminated");
        const QString longVideo = dir.filePath("long.avi");
        // Long and large enough that 30 of them are far from finished when the signal arrives.
        fixtures::writeVideo(longVideo, 1500, cv::Size(320, 240));
        QStringList arguments{"-q", "-o", "{name}.png", "--manifest", "m.jsonl"};
        for (int i = 0; i < 30; ++i) {
            const QString link = folder + QStringLiteral("/long%1.avi").arg(i, 2, 10, QLatin1Char('0'));
            // Links give 30 inputs with names of their own, and so 30 outputs, for the cost of one
            // file on disk.
            QVERIFY(QFile::link(longVideo, link));
            arguments << link;
        }
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral(VARNEL_CLI), arguments);
        QVERIFY(process.waitForStarted());
        // Wait until the program is ready for SIGTERM. Sent earlier, the signal would end the
        // process by its default action and no manifest would be written.
        QVERIFY(waitUntil([&] { return processWaitsFor(process.processId(), SIGTERM); }));
        // Wait for the first picture as well, so that at least one input is sure to count as
        // written.
        QVERIFY(waitUntil([&] { return !filesIn(folder, "*.png").isEmpty(); }, 60000));
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(20000));
        // An interrupted run has an exit code of its own, apart from 1 for failed inputs and 2 for
        // wrong usage.
        QCOMPARE(process.exitCode(), 130);
        const std::map<QString, QJsonObject> lines = manifestLines(folder + "/m.jsonl");
        // One line for each of the 30 inputs, including those the run never reached.
        QCOMPARE(lines.size(), size_t(30));
        int written = 0;
        for (const auto& [input, line] : lines) {
            // Manifest and folder must agree both ways: a picture without "written" is as wrong as
            // "written" without a picture. The output is found from the link's name, long07.avi
            // giving long07.png.
            const bool done = QFileInfo::exists(folder + "/" + QFileInfo(input).completeBaseName() + ".png");
            QCOMPARE(line.value("status").toString(), done ? QStringLiteral("written") : QStringLiteral("failed"));
            // The input cut off says so, as do those never reached.
            if (!done)
                QVERIFY2(line.value("error").toString().startsWith("interrupted"), qPrintable(line.value("error").toString()));
            written += done;
        }
        // Both bounds matter. With none written or all 30 written the signal did not fall in the
        // middle, and the checks above would have shown little.
        QVERIFY(written >= 1 && written < 30);
    }

    void shareWithNothingToDoSucceeds()
    {
        const QString folder = freshFolder("empty share");
        // One input for five shares leaves four of them empty, and share 3 is one of those. In an
        // array that is normal, so the task must succeed, say so and still write its manifest,
        // with {shard} replaced by 3.
        const ProgramRun run = runCli({"--shard", "3/5", "--manifest", "m-{shard}.jsonl", video}, folder);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains("Share 3/5 has no inputs"), qPrintable(run.out));
        QVERIFY(QFileInfo::exists(folder + "/m-3.jsonl"));
        QCOMPARE(filesIn(folder, "*.png"), QStringList());
    }

    // A task of an array far larger than the run has frames computes its own cut only, within
    // 600 MB, and writes its piece.
    void aTaskOfAHugeArrayCutsOnlyItsOwnPart()
    {
        const QString folder = freshFolder("huge array");
        // A list of all the cuts would take 100,000,001 numbers of 8 bytes, about 800 MB, and so
        // break the limit of 600.
        const ProgramRun run = runCliWithin({"-q", "--part", "0/100000000", "-o", "p-{part}.png", video}, folder, 600);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY(QFileInfo::exists(folder + "/p-0.png"));
    }

    // A piece changed after it was written is named, not joined: its pixels painted over and its
    // PNG written anew with its record (so that the PNG's own checksums hold), its band table
    // altered, or bits flipped anywhere in a TIFF piece never make a strip other than the run's.
    void joinNamesAPieceChangedAfterItWasWritten()
    {
        const QString folder = freshFolder("changed");
        QCOMPARE(runCli({"-q", "-o", "whole.png", video}, folder).exitCode, 0);
        // The PNG pieces serve the painted and retimed cases, the TIFF pieces the flipped bits.
        for (int k = 0; k < 3; ++k)
            for (const char* kind : {"png", "tif"})
                QCOMPARE(runCli({"-q", "--part", QStringLiteral("%1/3").arg(k), "-o", QStringLiteral("p-{part}.%1").arg(kind), video},
                                folder).exitCode,
                         0);
        Expected<std::unique_ptr<RowReader>> opened = RowReader::open(folder + "/p-1.png");
        QVERIFY2(opened, qPrintable(opened.failure().message()));
        const std::unique_ptr<RowReader> reader = std::move(*opened);
        const std::string bandTimes = reader->bandTimesCsv();
        cv::Mat painted = fixtures::readRgb(folder + "/p-1.png");
        // Flips one bit in one channel of one pixel, a change of 16 that is certain to differ from
        // what was there.
        painted.at<cv::Vec3b>(5, 5)[1] ^= 0x10;
        QCOMPARE(writePicture(painted, folder + "/painted-1.png", StripFormat::Png, true, {}, bandTimes).message(), QString());
        std::string retimed = bandTimes;
        // Changes the character after the last comma: a 1 becomes 2, anything else becomes 1, so
        // the table always differs from the one written.
        retimed[retimed.rfind(',') + 1] = retimed[retimed.rfind(',') + 1] == '1' ? '2' : '1';
        // True pixels with a changed table, the reverse of the painted piece, so each of the two
        // checks is tried alone.
        QCOMPARE(writePicture(fixtures::readRgb(folder + "/p-1.png"), folder + "/retimed-1.png", StripFormat::Png, true, {}, retimed)
                     .message(),
                 QString());
        for (const auto& [piece, said] : {std::pair{"painted-1.png", "painted-1.png is damaged: its pixels are not those it was written with"},
                                          std::pair{"retimed-1.png", "retimed-1.png: damaged: its band times are not those it was written with"}}) {
            const ProgramRun run = runCli({"join", "p-0.png", piece, "p-2.png", "-o", "j.png"}, folder);
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.err.contains(QLatin1String(said)), qPrintable(run.err));
            QVERIFY(!QFileInfo::exists(folder + "/j.png"));
        }
        const cv::Mat whole = fixtures::readRgb(folder + "/whole.png");
        const QByteArray tiff = bytesOf(folder + "/p-1.tif");
        // A fixed seed gives the same flips on every run, so a failure can be repeated.
        std::mt19937 random(41);
        for (int flip = 0; flip < 30; ++flip) {
            QByteArray flipped = tiff;
            const int at = static_cast<int>(random() % static_cast<unsigned>(tiff.size()));
            // XOR with a single set bit always changes the byte, so no round tests an intact file.
            flipped[at] = static_cast<char>(flipped[at] ^ (1 << (random() % 8)));
            QFile file(folder + "/flipped-1.tif");
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(flipped) == flipped.size());
            file.close();
            // --overwrite is needed because an earlier round may have succeeded and left its
            // f.png.
            const ProgramRun run = runCli({"join", "p-0.tif", "flipped-1.tif", "p-2.tif", "-o", "f.png", "--overwrite"}, folder);
            // Two outcomes are right: the join refuses, or it succeeds with exactly the pixels of
            // the whole run, as when the flip hit a byte that does not matter. Exit 0 with other
            // pixels is what must never happen.
            QVERIFY2(run.exitCode == 1 || (run.exitCode == 0 && samePixels(fixtures::readRgb(folder + "/f.png"), whole)),
                     qPrintable(QStringLiteral("byte %1: exit %2, %3").arg(at).arg(run.exitCode).arg(run.err)));
            if (run.exitCode == 1)
                QVERIFY2(run.err.contains("flipped-1.tif"), qPrintable(run.err));
        }
    }

    // A join of more pieces than the process may have files open: each piece is open only while
    // it is read (a strip of columns is gathered piece by piece).
    void joinOfManyPiecesStaysWithinTheOpenFiles_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::newRow("rows") << "rows";
        QTest::newRow("columns") << "columns";
    }
    void joinOfManyPiecesStaysWithinTheOpenFiles()
    {
        QFETCH(QString, direction);
        const QString folder = freshFolder("many");
        // Almost twice the 24 open files allowed below, and still two frames for each part.
        constexpr int parts = 45;
        QCOMPARE(runCli({"-q", "--direction", direction, "-o", "whole.png", video}, folder).exitCode, 0);
        QStringList pieces;
        for (int k = 0; k < parts; ++k) {
            QCOMPARE(runCli({"-q", "--direction", direction, "--part", QStringLiteral("%1/%2").arg(k).arg(parts), "-o",
                             "p-{part}.png", video},
                            folder)
                         .exitCode,
                     0);
            pieces << QStringLiteral("p-%1.png").arg(k);
        }
        // sh takes the first argument after the script as $0 and the rest as $@, so exec runs the
        // program with join and the pieces. The limit is set in that shell and passes to the
        // program through exec, leaving the test's own process as it was.
        const ProgramRun run = runProgram("/bin/sh", QStringList{"-c", "ulimit -n 24 && exec \"$0\" \"$@\"", VARNEL_CLI, "join"} +
                                                         pieces + QStringList{"-o", "j.png"},
                                          folder);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // Surviving the limit is not enough: the strip must still be the one a single run makes.
        QVERIFY(samePixels(fixtures::readRgb(folder + "/j.png"), fixtures::readRgb(folder + "/whole.png")));
    }

    void usageErrors_data()
    {
        // None of the files named here is made for the test, so the arguments have to be refused
        // before any input is opened.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        QTest::newRow("part of two videos") << QStringList{"--part", "0/2", "-o", "{name}.png", "a.avi", "b.avi"} << "one video";
        QTest::newRow("part as JPEG") << QStringList{"--part", "0/2", "-o", "p.jpg", "a.avi"} << "PNG or TIFF";
        QTest::newRow("part with a ruler") << QStringList{"--part", "0/2", "--ruler", "-o", "p-{part}.png", "a.avi"} << "--ruler";
        // Each of the four tasks would write the same p.png, so the name must contain {part}. The
        // index for auto comes from the variable set in the test below.
        QTest::newRow("parts overwriting each other") << QStringList{"--part", "auto", "--shard-count", "4", "-o", "p.png", "a.avi"}
                                                      << "{part}";
        QTest::newRow("part and shard") << QStringList{"--part", "0/2", "--shard", "0/2", "a.avi"} << "give one of them";
        QTest::newRow("skip and overwrite") << QStringList{"--skip-existing", "--overwrite", "a.avi"} << "--skip-existing";
        QTest::newRow("skip pieces") << QStringList{"--skip-existing", "--split", "100", "a.avi"} << "--split";
        // The same trap for manifests: every share would write over m.jsonl.
        QTest::newRow("manifests overwriting each other") << QStringList{"--shard", "1/2", "--manifest", "m.jsonl", "a.avi"} << "{shard}";
        QTest::newRow("share past the count") << QStringList{"--shard", "2/2", "a.avi"} << "K/N";
        // The index is properly below the count, so only the size of the numbers is wrong:
        // 1,000,000,000 is one past the largest allowed.
        QTest::newRow("a share past what a count holds") << QStringList{"--shard", "999999999/1000000000", "a.avi"}
                                                         << "--shard 999999999/1000000000: K and N are at most 999999999.";
        QTest::newRow("join without output") << QStringList{"join", "p-0.png"} << "needs an output";
        QTest::newRow("join with settings") << QStringList{"join", "p-0.png", "--width", "2", "-o", "j.png"} << "--width";
    }
    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        // As in a pod of an Indexed Job.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Added to a copy of the system's environment, so that the program still finds all else it
        // needs there. It is set for every row, though it is meant for --part auto.
        environment.insert(QStringLiteral("JOB_COMPLETION_INDEX"), QStringLiteral("1"));
        const ProgramRun run = runCli(arguments, freshFolder("usage"), environment);
        // Exit code 2 sets wrong usage apart from work that failed, which gives 1.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
    }
};

// Provides a main without a GUI, so the tests run on a machine with no display. The moc file
// included after it is needed because the Q_OBJECT class is declared in a .cpp and not in a
// header.
QTEST_GUILESS_MAIN(PartsTest)
#include "test_parts.moc"
