// varnel-cli's option parser in process: every usage error with its exact words, what a sound
// command line becomes, and a help made from the same tables as the checks.
#include "band/bandcut.h"
#include "clioptions.h"
#include "run/scanfields.h"
#include "video/videofields.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Holds what one call of the parser leaves behind. The options stay empty when the command line
// ends in a message instead, be it a usage error, the help or the version. The exit code starts at
// -1, which no test expects, so a check for 0 or 2 can pass only if the parser set it.
struct Parsed {
    std::optional<CliOptions> options;
    QString message;
    int exitCode = -1;
};

// The program's name goes in front because the parser takes the whole argument list, as main gets
// it. The message and the exit code come back through references, so the struct must exist before
// the call fills it.
Parsed parse(const QStringList& arguments)
{
    Parsed parsed;
    parsed.options = parseCliOptions(QStringList{"varnel-cli"} + arguments, parsed.message, parsed.exitCode);
    return parsed;
}
} // namespace

// Qt Test runs initTestCase first, then each private slot, calling a slot's _data partner before
// it to fill the rows. All of them share one temporary directory, removed with the object.
// Q_OBJECT in a .cpp file is why the .moc file is included at the end.
class CliOptionsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private Q_SLOTS:
    // Sets up the files that the rows name. A failed check here makes Qt Test skip the other
    // tests, so none of them runs in a half-made directory.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The rows use relative names such as V.avi, and the expected messages quote them as
        // typed. They resolve only while the process stands in this directory, so no test may
        // change it.
        QVERIFY(QDir::setCurrent(dir.path()));
        // Opening for writing is enough to create each file, and all of them stay empty. Command
        // lines with V.avi are still expected to parse, so these tests need names that exist, not
        // videos that decode.
        for (const char* name : {"V.avi", "W.avi", "map.png", "p0.png", "p1.png"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Unlike the others this file has content, a header and one line of motion, because rows
        // give it to --speed as a table. Other rows name it as the output of --times, which only
        // parsing makes harmless: nothing here writes it.
        QFile table(dir.filePath("t.csv"));
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.write("time,pixels_per_frame\n0,1\n");
    }

    void usageErrorsSayWhy_data()
    {
        // The column names and types must match the QFETCH calls in the test, which look them up
        // by name while it runs.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // Messages are given without the closing hint about --help, which the test adds to each.
        // The first argument is the row's tag, and one tag is compared by its text in the test, so
        // renaming that row means changing both places.
        const auto row = [](const char* name, const QStringList& arguments, const QString& message) {
            QTest::newRow(name) << arguments << message;
        };
        // The band
        row("bad direction", {"--direction", "diagonal", "V.avi"}, "--direction must be rows or columns, not 'diagonal'.");
        row("bad side", {"--side", "left", "V.avi"}, "--side must be standard or invert, not 'left'.");
        row("unknown band", {"--band", "median", "V.avi"}, "--band must be slice, average or mean-colour, not 'median'.");
        row("angle of an average", {"--band", "average", "--angle", "30", "V.avi"}, "--angle is for --band slice.");
        row("angle past a turn", {"--angle", "400", "V.avi"}, "--angle must be degrees from -360 to 360, not '400'.");
        row("width 0", {"--width", "0", "V.avi"}, "--width must be a whole number from 1, not '0'.");
        row("position text", {"--position", "middle", "V.avi"},
            "--position must be a whole number from 0, center, A:B or keyframes such as 0@0s,540@10s, not 'middle'.");
        // Here -3 must be read as the value of --position and not as an option of its own; the
        // complaint is then about its range, which starts at 0.
        row("negative without angle", {"--position", "-3", "V.avi"},
            "--position must be a whole number from 0, center, A:B or keyframes such as 0@0s,540@10s, not '-3'.");
        // The second keyframe is at 1 s and the first at 2 s, so time runs backwards. The message
        // names the offending keyframe first and then the one before it.
        row("keyframes out of order", {"--position", "0@2s,10@1s", "V.avi"},
            "--position: keyframe '10@1s' is not after '0@2s'; keyframes go in time order.");
        row("frames among times", {"--position", "0@0s,10@20f", "V.avi"},
            "--position: '10@20f' is a frame among times; give all keyframes as frames or all as times.");
        row("not a keyframe", {"--position", "0@0s,ten@2s", "V.avi"},
            "--position: 'ten@2s' is not a keyframe such as 540@10s or 540@300f.");
        // Several slits
        row("slit and position", {"--slit", "rows:0", "--position", "4", "V.avi"},
            "--slit gives each strip its direction, position and width: not with --position.");
        row("slit not a slit", {"--slit", "diagonal:4", "V.avi"},
            "--slit must be DIRECTION:POSITION[:WIDTH] such as rows:center or columns:640:4, not 'diagonal:4'.");
        // Two slits make two strips, and a fixed name would give both the same file. A pattern
        // with {slit} keeps them apart, as a row of the combinations shows.
        row("several slits, one name", {"--slit", "rows:0", "--slit", "columns:5", "-o", "out.png", "V.avi"},
            "With several --slit the output must hold {slit}: 'out.png' does not.");
        row("several slits in pieces", {"--slit", "rows:0", "--slit", "columns:5", "--split", "10", "V.avi"},
            "--split cuts one strip in pieces: not with several --slit.");
        // Frames
        row("step 0", {"--step", "0", "V.avi"}, "--step must be a whole number from 1, not '0'.");
        row("split of no band", {"--split", "0", "V.avi"}, "--split must be a whole number from 1, not '0'.");
        row("max-length with step", {"--max-length", "5", "--step", "2", "V.avi"},
            "--max-length chooses the step: give it or --step, not both.");
        // In mm:ss the seconds end at 59, so 1:75 is refused rather than carried over to 2:15.
        row("bad time", {"--from", "1:75", "V.avi"},
            "--from takes a frame number with f (300f), seconds (12.5 or 12.5s) or [hh:]mm:ss[.fff], not '1:75'.");
        row("frames from after to", {"--from", "4f", "--to", "2f", "V.avi"},
            "--from 4f comes after --to 2f: no frame lies between them.");
        // The two ends are compared by value across spellings: 0:02 is 2 seconds, which lies
        // before 3s. The message still quotes each as it was typed.
        row("seconds from after to", {"--from", "3s", "--to", "0:02", "V.avi"},
            "--from 3s comes after --to 0:02: no frame lies between them.");
        // 1.0 and 1s are both one second. Equal ends get words of their own, apart from those for
        // ends in the wrong order, because the frame at a stop in seconds is not taken.
        row("one moment", {"--from", "1.0", "--to", "1s", "V.avi"},
            "--from 1.0 and --to 1s are one moment: the range is empty (a stop in seconds takes the frames before it).");
        // Resources
        row("memory limit not a size", {"--memory-limit", "lots", "V.avi"},
            "--memory-limit must be a size such as 512M or 2G, not 'lots'.");
        // 65 is the first number past the upper limit. An option with an upper limit names both
        // ends, where one without says only "from 1".
        row("too many jobs", {"-j", "65", "V.avi"}, "--jobs must be a whole number from 1 to 64, not '65'.");
        // Inputs and outputs
        row("no input", {}, "No video given.");
        row("unknown format", {"-o", "strip.bmp", "V.avi"},
            "The output 'strip.bmp' must end in .png, .jpg, .jpeg, .jp2, .gif, .tif or .tiff.");
        row("pattern without name", {"-o", "out.png", "V.avi", "W.avi"},
            "With several videos the output must hold {name}: 'out.png' does not.");
        row("times without name", {"--times", "t.csv", "V.avi", "W.avi"},
            "With several videos --times must hold {name}: 't.csv' does not.");
        // Both inputs have the base name V, so the default name pattern leads to V.png twice. The
        // message is written here with {name}.png, and the test puts V.png in its place. This row
        // also needs sub/V.avi, which the test makes just before parsing.
        row("two inputs, one output", {"V.avi", "sub/V.avi"},
            "V.avi and sub/V.avi would both be written to {name}.png; {ext} or {dir} in the output tell them apart.");
        // Every file written, against every file read and against each other
        row("times over the input", {"-o", "V.avi.png", "--times", "V.avi", "V.avi"}, "--times V.avi is the input V.avi.");
        row("manifest over the input", {"--manifest", "V.avi", "-o", "k.png", "V.avi"},
            "--manifest V.avi is the input V.avi.");
        // W.avi is the second input, so an output has to be compared with every video on the line
        // and not just the first.
        row("manifest over another input", {"--manifest", "W.avi", "-o", "{name}.png", "V.avi", "W.avi"},
            "--manifest W.avi is the input W.avi.");
        // No test creates x.png: two outputs clash by where they would be written, even when
        // neither exists yet.
        row("manifest over the strip", {"--manifest", "x.png", "-o", "x.png", "V.avi"},
            "-o x.png and --manifest x.png are one file: give each its own name.");
        row("manifest over the times", {"--manifest", "k.csv", "--times", "k.csv", "V.avi"},
            "--times k.csv and --manifest k.csv are one file: give each its own name.");
        row("times over the strip", {"-o", "x.png", "--times", "x.png", "V.avi"},
            "-o x.png and --times x.png are one file: give each its own name.");
        // ./x.png and x.png differ as text but name one file, so comparing the typed strings would
        // let this pair through. The message keeps both spellings.
        row("snapshot over the strip", {"-o", "x.png", "--snapshot", "./x.png", "V.avi"},
            "-o x.png and --snapshot ./x.png are one file: give each its own name.");
        row("a search for the signal that is no time", {"--zero", "audio:2-x", "V.avi"},
            "--zero audio:FROM-TO looks for the start signal between two times of the file, either left open (audio:2-3, "
            "audio:1:30-, audio:-45.5), not 'audio:2-x'.");
        row("a search for the signal open both ways", {"--zero", "audio:-", "V.avi"},
            "--zero audio:FROM-TO looks for the start signal between two times of the file, either left open (audio:2-3, "
            "audio:1:30-, audio:-45.5), not 'audio:-'.");
        // The search would run from 3 s to 2.5 s. Both times are sound by themselves, so the
        // message is about their order and not about the form of the value.
        row("a search for the signal that ends first", {"--zero", "audio:3-2.5", "V.avi"},
            "--zero audio:3-2.5: the search ends before it begins.");
        row("one slit twice", {"--slit", "rows:0", "--slit", "rows:0", "V.avi"},
            "--slit rows:0 and --slit rows:0 are one slit: give each strip a slit of its own.");
        // A width left out counts as 1, which makes columns:center and columns:center:1 the same
        // slit. The rows:4 between them shows that each slit is compared with all the others, not
        // only with its neighbour.
        row("one slit in two spellings", {"--slit", "columns:center", "--slit", "rows:4", "--slit", "columns:center:1", "V.avi"},
            "--slit columns:center and --slit columns:center:1 are one slit: give each strip a slit of its own.");
        row("speed log over the strip", {"-o", "x.png", "--speed", "auto", "--speed-log", "x.png", "V.avi"},
            "-o x.png and --speed-log x.png are one file: give each its own name.");
        row("times over the video", {"--video", "v.mkv", "--times", "v.mkv", "V.avi"},
            "--video v.mkv and --times v.mkv are one file: give each its own name.");
        // t.csv is read as the motion table, so writing the band times to it would destroy an
        // input. The same rule covers the speed log, the time map and the pieces of a join in the
        // rows that follow.
        row("times over the motion table", {"--speed", "t.csv", "--times", "t.csv", "V.avi"},
            "--times t.csv is the motion table t.csv.");
        row("speed log over the motion table", {"--speed", "t.csv", "--speed-log", "t.csv", "V.avi"},
            "--speed-log t.csv is the motion table t.csv.");
        row("times over the time map",
            {"--video", "v.mkv", "--video-mode", "map", "--time-map", "map.png", "--max-delay", "10", "--times", "map.png",
             "V.avi"},
            "--times map.png is the time map map.png.");
        row("times over a piece", {"join", "p0.png", "p1.png", "-o", "j.png", "--times", "p0.png"},
            "--times p0.png is the piece p0.png.");
        row("join over a piece", {"join", "p0.png", "p1.png", "-o", "p1.png"}, "-o p1.png is the piece p1.png.");
        // /dev/null exists but is no regular file, so this row and the others that name it need a
        // Unix-like system.
        row("manifest on a device", {"--manifest", "/dev/null", "V.avi"},
            "--manifest /dev/null is not a regular file; only a regular file is ever replaced.");
        row("times on a device", {"--times", "/dev/null", "V.avi"},
            "--times /dev/null is not a regular file; only a regular file is ever replaced.");
        // The dot is the temporary directory itself, which exists and is refused by the same rule
        // as a device.
        row("times on a folder", {"--times", ".", "V.avi"}, "--times . is not a regular file; only a regular file is ever replaced.");
        row("camera times on a device", {"--camera", "0", "-o", "n.png", "--times", "/dev/null"},
            "--times /dev/null is not a regular file; only a regular file is ever replaced.");
        // Tasks 0, 1 and 2 of --part N/3 would all write p.png, each over the one before; {part}
        // gives every task its own name.
        row("part without its number", {"--part", "1/3", "-o", "p.png", "V.avi"},
            "With --part every task writes its own piece: the output 'p.png' must hold {part}.");
        row("bad order", {"--order", "size", "V.avi"}, "--order must be name or time, not 'size'.");
        // The camera
        row("camera without output", {"--camera", "0"}, "--camera needs an output: -o night.png.");
        row("camera and a video", {"--camera", "0", "-o", "n.png", "V.avi"},
            "--camera records from the camera: no video is taken with it.");
        row("file option with camera", {"--camera", "0", "--step", "2", "-o", "n.png"},
            "--step is for video files, not --camera.");
        row("jobs with camera", {"--camera", "0", "-j", "2", "-o", "n.png"}, "--jobs is for video files, not --camera.");
        row("moving slit with camera", {"--camera", "0", "--position", "0:10", "-o", "n.png"},
            "A moving --position is for video files, not --camera.");
        row("size not WxH", {"--camera", "0", "--size", "640", "-o", "n.png"},
            "--size must be a width and height such as 1280x720, not '640'.");
        row("fps 0", {"--camera", "0", "--fps", "0", "-o", "n.png"}, "--fps must be a frame rate above 0, not '0'.");
        row("duration not a time", {"--camera", "0", "--duration", "soon", "-o", "n.png"},
            "--duration must be a length of time such as 90s, 10m, 8h or 1h30m, not 'soon'.");
        // 0.5s is a sound length of time, so it passes the check of its form and fails only the
        // lower limit of one second.
        row("pieces under a second", {"--camera", "0", "--split-time", "0.5s", "-o", "n.png"},
            "--split-time must be a second or more.");
        row("pieces with one times table", {"--camera", "0", "--split-time", "1h", "--times", "t.csv", "-o", "n.png"},
            "--times is for one strip, not --split-time pieces (a PNG piece carries its own band times).");
        row("camera option for a video", {"--duration", "10s", "V.avi"}, "--duration is for recording with --camera.");
        // Line scan: speed, race time, snapshots
        row("speed log alone", {"--speed-log", "s.csv", "V.avi"}, "--speed-log goes with --speed.");
        row("speed with several slits", {"--speed", "auto", "--slit", "rows:0", "V.avi"},
            "--speed takes one straight slit of a strip made whole: not with --slit.");
        row("speed of means", {"--speed", "auto", "--band", "average", "V.avi"},
            "--speed takes the band as a slice of the frame: not with --band average.");
        row("speed with a moving slit", {"--speed", "auto", "--position", "0:10", "V.avi"},
            "--speed takes a slit that stays in place: not a moving --position.");
        // Nothing creates none.csv, so the parser itself must try to read the table. The end of
        // the message is the usual Unix wording for a file that does not exist.
        row("speed table missing", {"--speed", "none.csv", "V.avi"},
            "Cannot read the motion table none.csv: No such file or directory.");
        // The table does not exist here either, yet the message is about the two videos. The
        // number of videos must therefore be checked before the table is read.
        row("speed table of two videos", {"--speed", "none.csv", "-o", "{name}.png", "V.avi", "W.avi"},
            "--speed none.csv is the motion of one video: give one video, or --speed auto.");
        row("speed log of two videos", {"--speed", "auto", "--speed-log", "s.csv", "-o", "{name}.png", "V.avi", "W.avi"},
            "With several videos --speed-log must hold {name}: 's.csv' does not.");
        row("speed table with camera", {"--camera", "0", "--speed", "s.csv", "-o", "n.png"},
            "--camera measures the motion as it records: --speed auto, not a table.");
        row("zero not a time", {"--zero", "gun", "V.avi"},
            "--zero must be audio, audio:FROM-TO or a time of the file (12.5, 12.5s, mm:ss.fff), not 'gun'.");
        // Other time options take a frame number such as 30f, but --zero takes only times, so 30f
        // gets the same words as plain nonsense.
        row("zero at a frame", {"--zero", "30f", "V.avi"},
            "--zero must be audio, audio:FROM-TO or a time of the file (12.5, 12.5s, mm:ss.fff), not '30f'.");
        row("zero with camera", {"--camera", "0", "--zero", "audio", "-o", "n.png"},
            "--zero is for videos: a camera's times are the time of day.");
        row("snapshot timing alone", {"--snapshot-every", "5m", "V.avi"}, "--snapshot-every goes with --snapshot.");
        row("snapshot in pieces", {"--camera", "0", "--split-time", "1h", "--snapshot", "l.png", "-o", "n.png"},
            "--snapshot writes the whole strip as it grows: not with --split-time.");
        row("snapshot format", {"--snapshot", "l.bmp", "V.avi"},
            "The snapshot 'l.bmp' must end in .png, .jpg, .jpeg, .jp2, .gif, .tif or .tiff.");
        // 0.01 s is below the limit of 0.1 s. One message serves both a value that is too short
        // and one that is no length of time.
        row("snapshot too often", {"--snapshot", "l.png", "--snapshot-every", "0.01s", "V.avi"},
            "--snapshot-every must be a length of time of a tenth of a second or more (30s, 5m), not '0.01s'.");
        row("snapshot length 0", {"--snapshot", "l.png", "--snapshot-length", "0", "V.avi"},
            "--snapshot-length must be a whole number from 1, not '0'.");
        row("snapshot of two videos", {"--snapshot", "l.png", "-o", "{name}.png", "V.avi", "W.avi"},
            "With several videos --snapshot must hold {name}: 'l.png' does not.");
        // Recovery
        row("recover with a video", {"--recover", "V.avi"}, "--recover takes no video.");
        row("recover with times", {"--recover", "--times", "t.csv"},
            "--times does not apply to --recover, which writes each recording as it was recorded.");
        // An output pattern is given as well, and the refusal still names --from: the option at
        // fault is --from, not -o.
        row("recover with from", {"--recover", "--from", "2s", "-o", "{name}.png"},
            "--from does not apply to --recover, which writes each recording as it was recorded.");
        row("unknown option", {"--bogus", "V.avi"}, "Unknown option 'bogus'.");
    }
    void usageErrorsSayWhy()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // Only this row needs a second V.avi. QFile::copy does not overwrite, so the copy works
        // once in a directory, and the file stays there for the rows after it.
        if (QString(QTest::currentDataTag()) == QLatin1String("two inputs, one output"))
            QVERIFY(QDir().mkpath("sub") && QFile::copy("V.avi", "sub/V.avi"));
        const Parsed parsed = parse(arguments);
        QVERIFY(!parsed.options);
        // 2 is the exit code of each usage error here, set apart from the 0 that help and sound
        // command lines give.
        QCOMPARE(parsed.exitCode, 2);
        // The replacement changes the fetched copy in place and touches only the exact text
        // {name}.png. Messages that ask for {name} by itself, such as "must hold {name}:
        // 'out.png'", keep it.
        QCOMPARE(parsed.message, message.replace("{name}.png", "V.png") + "\nTry 'varnel-cli --help' for more information.");
    }

    // Which outputs go together: each pair is allowed, or refused with the one message of the
    // output that cannot live with the other, whichever order they are given in.
    void outputCombinations_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("refusal"); // empty: allowed
        const auto row = [](const char* name, const QStringList& arguments, const QString& refusal) {
            QTest::newRow(name) << arguments << refusal;
        };
        // Each template belongs to the output that refuses, and %1 takes the option it cannot live
        // with. A pair thus has one expected wording, however its two options are ordered on the
        // command line.
        const QString strip = "%1 is for a strip; --video makes a video.";
        const QString speed = "--speed takes one straight slit of a strip made whole: not with %1.";
        const QString zero = "--zero gives a strip race times: not with %1.";
        const QString snapshot = "--snapshot writes the whole strip as it grows: not with %1.";
        const QString whole = "%1 is for the whole strip: give it to 'varnel-cli join' (or not with --part).";
        row("video, strip", {"--video", "v.mp4", "-o", "s.png", "V.avi"}, strip.arg("--output"));
        row("video, slits", {"--slit", "rows:0", "--video", "v.mp4", "V.avi"}, strip.arg("--slit"));
        row("video, pieces", {"--video", "v.mp4", "--split", "9", "V.avi"}, strip.arg("--split"));
        row("video, ruler", {"--video", "v.mp4", "--ruler", "V.avi"}, strip.arg("--ruler"));
        row("video, part", {"--video", "v.mp4", "--part", "0/2", "V.avi"}, strip.arg("--part"));
        row("speed, slits", {"--speed", "auto", "--slit", "rows:0", "V.avi"}, speed.arg("--slit"));
        row("speed, video", {"--speed", "auto", "--video", "v.mp4", "V.avi"}, speed.arg("--video"));
        // --part comes first on this line, but the words are still those of --speed: which option
        // speaks does not depend on the order typed.
        row("part, speed", {"--part", "0/2", "--speed", "auto", "V.avi"}, speed.arg("--part"));
        row("zero, video", {"--video", "v.mp4", "--zero", "1s", "V.avi"}, zero.arg("--video"));
        row("part, zero", {"--part", "0/2", "-o", "p{part}.png", "--zero", "1s", "V.avi"}, zero.arg("--part"));
        row("snapshot, pieces", {"--snapshot", "l.png", "--split", "9", "V.avi"}, snapshot.arg("--split"));
        row("snapshot, video", {"--snapshot", "l.png", "--video", "v.mp4", "V.avi"}, snapshot.arg("--video"));
        row("part, snapshot", {"--part", "0/2", "--snapshot", "l.png", "V.avi"}, snapshot.arg("--part"));
        row("recording pieces, snapshot", {"--camera", "0", "--split-time", "1h", "--snapshot", "l.png", "-o", "n.png"},
            snapshot.arg("--split-time"));
        row("part, ruler", {"--ruler", "--part", "0/2", "V.avi"}, whole.arg("--ruler"));
        row("part, pieces", {"--part", "0/2", "--split", "9", "V.avi"}, whole.arg("--split"));
        row("part, slits", {"--part", "0/2", "--slit", "rows:0", "V.avi"}, whole.arg("--slit"));
        // The ruler has a message of its own here, since the template for --part points to
        // 'varnel-cli join', which is not the advice for a recording.
        row("recording pieces, ruler", {"--camera", "0", "--split-time", "1h", "--ruler", "-o", "n.png"},
            "--ruler is for one strip, not --split-time pieces (a PNG piece carries its own band times).");
        row("snapshot, slits", {"--snapshot", "l.png", "--slit", "rows:0", "--slit", "rows:9", "-o", "{slit}.png", "V.avi"}, "");
        // t.csv may be the output of --times although it exists, because it is a regular file and
        // --speed auto reads no table.
        row("speed, zero, snapshot, times", {"--speed", "auto", "--zero", "1s", "--snapshot", "l.png", "--times", "t.csv", "V.avi"}, "");
        row("zero, ruler, times", {"--zero", "1s", "--ruler", "--times", "t.csv", "V.avi"}, "");
        row("pieces, times, ruler", {"--split", "9", "--ruler", "--times", "t.csv", "V.avi"}, "");
        // Both names hold {part}, so each task writes its own strip and its own table of times.
        row("part, times", {"--part", "0/2", "-o", "p{part}.png", "--times", "t{part}.csv", "V.avi"}, "");
        row("recording pieces, speed", {"--camera", "0", "--split-time", "1h", "--speed", "auto", "-o", "n.png"}, "");
    }
    void outputCombinations()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, refusal);
        const Parsed parsed = parse(arguments);
        // An empty refusal means that the pair must parse. The parser's message is printed if it
        // does not, since it tells which rule got in the way.
        if (refusal.isEmpty()) {
            QVERIFY2(parsed.options, qPrintable(parsed.message));
            return;
        }
        QCOMPARE(parsed.message, refusal + "\nTry 'varnel-cli --help' for more information.");
    }

    // What a sound command line asks, field by field.
    void soundCommandLinesBecomeTheirOptions()
    {
        // The first --slit fills the main slice, and those after it go to otherSlits in order.
        // There is no -o, so the output names must be built from the video and each slit.
        Parsed parsed = parse({"--slit", "rows:center", "--slit", "columns:40:3", "--band", "average", "--step", "2",
                               "--from", "10f", "-j", "2", "V.avi"});
        QVERIFY2(parsed.options, qPrintable(parsed.message));
        CliOptions options = *parsed.options;
        QCOMPARE(parsed.exitCode, 0);
        // A centre is kept as a flag, not as a position. The band kind comes from --band, although
        // --slit gave the direction.
        QVERIFY(options.centred && options.slice.direction == Direction::Rows && options.slice.kind == BandKind::Average);
        QCOMPARE(options.otherSlits.size(), 1);
        QVERIFY(options.otherSlits.front().slice.direction == Direction::Columns);
        QCOMPARE(options.otherSlits.front().slice.position, 40);
        QCOMPARE(options.otherSlits.front().slice.width, 3);
        // QCOMPARE wants the same type on both sides, hence the LL on numbers compared with 64-bit
        // fields.
        QCOMPARE(options.range.step, 2LL);
        QCOMPARE(options.range.from->frame, 10LL);
        QCOMPARE(options.jobs, 2);
        QCOMPARE(options.tasks.size(), 1);
        // The name joins the video's base name, direction and position. A width appears only if it
        // was given: rows:center becomes V-rows-center.png, while columns:40:3 becomes
        // V-columns-40-3.png.
        QCOMPARE(options.tasks.front().output, QStringLiteral("V-rows-center.png"));
        QCOMPARE(options.tasks.front().otherSlitOutputs, QStringList{"V-columns-40-3.png"});

        // Lengths of time become seconds: 1h30m is 3600 + 1800 = 5400, and 10m is 600. A recording
        // has no input video but still gets one task, whose format follows from the ending .tif.
        parsed = parse({"--camera", "/dev/video2", "--size", "1280x720", "--fps", "30", "--duration", "1h30m",
                        "--split-time", "10m", "--side", "invert", "-o", "night.tif"});
        QVERIFY2(parsed.options, qPrintable(parsed.message));
        options = *parsed.options;
        QCOMPARE(options.camera->device, QStringLiteral("/dev/video2"));
        QCOMPARE(options.camera->width, 1280);
        QCOMPARE(options.camera->height, 720);
        QCOMPARE(options.camera->fps, 30.0);
        QCOMPARE(options.camera->durationSeconds, 5400.0);
        QCOMPARE(options.camera->splitSeconds, 600.0);
        QVERIFY(options.slice.side == AppendSide::Invert);
        QVERIFY(options.tasks.front().format == StripFormat::Tiff);
    }

    // One table of fields: each is an option the help lists with its value's name, and a whole
    // number's limits are the ones the parser holds it to.
    void everyFieldIsAnOptionWithItsLimits()
    {
        const QString help = parse({"--help"}).message;
        std::vector<ScanField> fields = ScanFields::rows();
        // The begin and end come from two calls, so rows() must return the same container each
        // time and not a fresh copy.
        fields.insert(fields.end(), VideoFields::rows().begin(), VideoFields::rows().end());
        // What a field needs beside it to be taken.
        const QMap<QString, QStringList> with{
            {"snapshot-length", {"--snapshot", "l.png"}},
            {"max-delay", {"--video", "v.mp4", "--video-mode", "map", "--time-map", "map.png"}}};
        // Counts the fields that were really tested, so that a table with no whole numbers cannot
        // let the loop pass without a check.
        int wholeNumbers = 0;
        for (const ScanField& field : fields) {
            const QString option = "--" + field.option;
            // A field without a value name is a plain switch, listed by its option alone.
            const QString shown = field.valueName.isEmpty() ? option : option + " <" + field.valueName + ">";
            QVERIFY2(help.contains(shown), qPrintable(shown));
            if (!field.whole)
                continue;
            ++wholeNumbers;
            // One step outside at each end must fail. For --snapshot-length the low end is 0, and
            // the message must hold "from 1". No limit may be the extreme value of its type, or
            // the step outside would overflow.
            for (const long long outside : {field.minimum - 1, field.maximum + 1}) {
                // Fields absent from the map get an empty list and are tried alone. Without their
                // companions the others would fail for a different reason than their limits.
                const Parsed parsed = parse(with.value(field.option) + QStringList{option, QString::number(outside), "V.avi"});
                QVERIFY2(!parsed.options && parsed.message.contains(QStringLiteral("from %1").arg(field.minimum)),
                         qPrintable(option + ": " + parsed.message));
            }
            // Both limits are themselves allowed, so the range is inclusive. Together with the
            // values just outside, this pins each end exactly.
            for (const long long inside : {field.minimum, field.maximum}) {
                const Parsed parsed = parse(with.value(field.option) + QStringList{option, QString::number(inside), "V.avi"});
                QVERIFY2(parsed.options, qPrintable(option + " " + QString::number(inside) + ": " + parsed.message));
            }
        }
        QVERIFY(wholeNumbers >= 5);
    }

    // The help names every choice the checks take, each band mode with what it does.
    void helpListsEveryChoice()
    {
        const Parsed parsed = parse({"--help"});
        // Help leaves no options, just as an error does. Only the exit code of 0 tells a caller
        // that nothing went wrong.
        QVERIFY(!parsed.options);
        QCOMPARE(parsed.exitCode, 0);
        // Collapsing each run of white space to one space undoes the line wrapping of the help.
        // The sought text is treated the same way, or a description broken over two lines would
        // not be found.
        const QString help = QString(parsed.message).simplified();
        for (const BandMode& mode : bandModes())
            QVERIFY2(help.contains(QStringLiteral("%1 (%2)").arg(QLatin1String(mode.name), QLatin1String(mode.help)).simplified()),
                     mode.name);
        // These value names spell out the choices in the order that the usage errors list them,
        // such as "slice, average or mean-colour".
        for (const char* valueName : {"rows|columns", "standard|invert", "name|time", "slice|average|mean-colour"})
            QVERIFY2(help.contains(QLatin1String(valueName)), valueName);
        QCOMPARE(parse({"--version"}).message, QStringLiteral("varnel-cli %1\n").arg(VARNEL_VERSION));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(CliOptionsTest)
#include "test_clioptions.moc"
