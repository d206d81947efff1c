/*
 * Turns the words of the command line into a CliOptions, or into a message and an exit code when
 * there is nothing to run. parseCliOptions at the end drives it: it parses the words into an
 * OptionTable, then calls one reader after another, and the first Problem returned ends the work.
 * The readers share one CliOptions and build on each other, so their order counts: the slits write
 * over the band, the video and snapshot settings must be there before planTasks names the outputs,
 * and readPart then rewrites the task that planTasks made. readConversions chooses between joining
 * pieces, recording from a camera, recovering and scanning files. outputFolderProblem and
 * makeOutputFolder serve any code that has to know whether an output's folder can be written.
 */
#include "clioptions.h"

#include "jobarray.h"
#include "optiontable.h"
#include "runfiles.h"
#include "run/outputcombination.h"
#include "run/scanfields.h"
#include "run/scanwords.h"
#include "source/imagesequence.h"
#include "video/videoencoder.h"
#include "video/videowords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <unistd.h>

namespace {
const QString namePlaceholder = QStringLiteral("{name}");
const QString extensionPlaceholder = QStringLiteral("{ext}");
const QString folderPlaceholder = QStringLiteral("{dir}");
const QString slitPlaceholder = QStringLiteral("{slit}");
// What makes a slit-scan video rather than a strip.
const QStringList videoOptions{"video", "video-mode", "delay", "time-map", "max-delay", "video-tail",
                               "codec", "crf", "preset", "audio"};

// A sequence of images is named after its folder, whole.
QString outputFor(const QString& pattern, const QString& input, bool folder = false)
{
    // The input "clips/heat.1.mp4" with the pattern "{dir}/{name}-{ext}.png" gives
    // "clips/heat.1-mp4.png": only the last dot starts the extension. For a folder such as "day.1"
    // the dot is part of the name, so {name} is "day.1" and {ext} is empty. {slit} and {part} are
    // left in the text for planTasks and readPart to fill.
    const QFileInfo info(input);
    return QString(pattern)
        .replace(namePlaceholder, folder ? info.fileName() : info.completeBaseName())
        .replace(extensionPlaceholder, folder ? QString() : info.suffix())
        .replace(folderPlaceholder, info.path());
}

} // namespace

// Returns an empty string when the folder can take the file. Otherwise it returns a phrase with no
// capital or full stop, so that a caller can set it inside its own sentence, as readSnapshot does
// after "Cannot write the snapshot".
QString outputFolderProblem(const QString& path)
{
    // A folder not there yet is made when the run starts (makeOutputFolder): what matters is the
    // nearest one that is there.
    QFileInfo folder(QFileInfo(path).absolutePath());
    // Climbs one folder at a time. For "/data/runs/a/b.png" with just /data there, it goes from
    // /data/runs/a to /data/runs and stops at /data. The root test and the comparison of a folder
    // with its own parent end the loop where climbing changes nothing more.
    while (!folder.exists() && !folder.isRoot() && QFileInfo(folder.absolutePath()).filePath() != folder.filePath())
        folder = QFileInfo(folder.absolutePath());
    // Holds a template whose %1 is filled on the last line with the folder the climb ended at,
    // which may be an ancestor of the one asked for.
    QString reason;
    // The order matters: permissions are worth asking about only once something exists there and
    // is a folder. Making an entry in a folder takes both the write and the search permission,
    // hence W_OK and X_OK together.
    if (!folder.exists())
        reason = QStringLiteral("the folder %1 does not exist");
    else if (!folder.isDir())
        reason = QStringLiteral("%1 is not a folder");
    else if (::access(QFile::encodeName(folder.filePath()).constData(), W_OK | X_OK) != 0)
        reason = QStringLiteral("the folder %1 cannot be written");
    // The empty reason is returned as it is, because arg() on a text without %1 would log a
    // warning.
    return reason.isEmpty() ? reason : reason.arg(QDir::toNativeSeparators(folder.filePath()));
}

// Unlike outputFolderProblem, this changes the disk: it makes the missing folders and then reports
// in the same form, empty for success.
QString makeOutputFolder(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder); // as mkdir -p: a failure is said below, with its reason
    return outputFolderProblem(path);
}

namespace {
// The end of the sentence "The output '...' %2", shared by each reader that checks an output's
// ending. It is built during static initialization, so stripFormatExtensionsText() must work
// before any parsing starts.
const QString formatsText = QStringLiteral("must end in %1.").arg(stripFormatExtensionsText());

// Each reader takes one concern's options into `options` and returns the usage error, or
// nothing when they are sound.
using Problem = std::optional<QString>;

Problem readBand(const OptionTable& args, CliOptions& options)
{
    ScanWords::Band band;
    // Starting from the slice already in the options keeps whatever ScanWords::readBand does not
    // set. The result is copied back only after it succeeds, so a refused band leaves the options
    // as they were.
    band.slice = options.slice;
    // An angle that was not given is passed as empty text, whatever value() would return for it.
    // The other words go through value() whether they were given or not.
    if (const Problem problem = ScanWords::readBand(QStringLiteral("--"), args.value("direction"), args.value("side"),
                                                    args.value("band"), args.isSet("angle") ? args.value("angle") : QString(),
                                                    args.value("position"), args.value("width"), band))
        return problem;
    options.slice = band.slice;
    options.centred = band.centred;
    // Set for a position that moves. readCamera, readSpeed and readPart look at it later, so the
    // band has to be read before them.
    options.positionPath = band.positionPath;
    return std::nullopt;
}

// --slit: the first slit is the options' own band, the others go with it. `names`: each slit
// as the output's {slit} writes it.
Problem readSlits(const OptionTable& args, CliOptions& options, QStringList& names)
{
    const QStringList texts = args.values("slit");
    if (texts.isEmpty())
        return std::nullopt;
    // These options were already read into options.slice by readBand, and the first slit is about
    // to write over them. They are refused so that a given value is not lost without a word.
    if (const QString own = args.firstSet({"direction", "position", "width", "angle"}); !own.isEmpty())
        return QStringLiteral("--slit gives each strip its direction, position and width: not with --%1.").arg(own);
    // Nine digits at most keep each number within an int: 999999999 is below 2147483647.
    // "columns:640:4" is captured as columns, 640 and 4; "rows:center" leaves the third capture
    // empty, which means a width of 1.
    static const QRegularExpression slitText(QStringLiteral("^(rows|columns):(center|\\d{1,9})(?::(\\d{1,9}))?$"));
    for (const QString& text : texts) {
        const QRegularExpressionMatch match = slitText.match(text);
        CliOptions::Slit one;
        // The copy carries over what a slit's text does not say. From the second slit on,
        // options.slice already holds the first slit, so direction, position and width must all be
        // set anew below.
        one.slice = options.slice;
        one.slice.direction = match.captured(1) == QLatin1String("columns") ? Direction::Columns : Direction::Rows;
        one.centred = match.captured(2) == QLatin1String("center");
        // The match is tested only after these conversions. That works because a failed match
        // captures empty text, which toInt() turns into 0. The later test on the width also
        // catches "rows:5:0", which fits the pattern but has no width.
        one.slice.position = one.centred ? 0 : match.captured(2).toInt();
        one.slice.width = match.captured(3).isEmpty() ? 1 : match.captured(3).toInt();
        if (!match.hasMatch() || one.slice.width < 1)
            return QStringLiteral("--slit must be DIRECTION:POSITION[:WIDTH] such as rows:center or columns:640:4, "
                                  "not '%1'.")
                .arg(text);
        // The same slit twice would make one strip twice, under one name or two.
        for (int earlier = 0; earlier < names.size(); ++earlier) {
            // The slits accepted so far lie in two places: number 0 in the options themselves,
            // number n in otherSlits at n - 1. Values are compared and not texts, so "rows:center"
            // and "rows:center:1" count as one slit. For centred slits the position is left out of
            // the comparison.
            const bool first = earlier == 0;
            const SliceSettings& slice = first ? options.slice : options.otherSlits.at(earlier - 1).slice;
            const bool centred = first ? options.centred : options.otherSlits.at(earlier - 1).centred;
            if (slice.direction == one.slice.direction && centred == one.centred && slice.width == one.slice.width &&
                (centred || slice.position == one.slice.position))
                return QStringLiteral("--slit %1 and --slit %2 are one slit: give each strip a slit of its own.")
                    .arg(texts.at(earlier), text);
        }
        // An empty names list marks the first slit, so the name must be added after this choice.
        // It also keeps names one longer than otherSlits, which the index above relies on.
        if (names.isEmpty()) {
            options.slice = one.slice;
            options.centred = one.centred;
        } else {
            options.otherSlits << one;
        }
        // "columns:640:4" becomes "columns-640-4" in file names.
        names << QString(text).replace(QLatin1Char(':'), QLatin1Char('-'));
    }
    if (names.size() > 1 && args.isSet("split"))
        return QStringLiteral("--split cuts one strip in pieces: not with several --slit.");
    return std::nullopt;
}

Problem readFrames(const OptionTable& args, CliOptions& options)
{
    // The check and the message take the lower bound from the same field description, so they
    // cannot drift apart.
    const ScanField& split = ScanFields::option(QStringLiteral("split"));
    if (args.isSet("split") && !split.takesWhole(args.value("split"), options.splitBands))
        return QStringLiteral("--split must be a whole number from %1, not '%2'.").arg(split.minimum).arg(args.value("split"));
    // Both --max-length and --step decide how many frames are passed over, so giving both would
    // leave two answers.
    if (args.isSet("max-length")) {
        if (args.isSet("step"))
            return QStringLiteral("--max-length chooses the step: give it or --step, not both.");
        if (!ScanFields::option(QStringLiteral("max-length")).takesWhole(args.value("max-length"), options.maxLength))
            return QStringLiteral("--max-length must be a whole number from 1, not '%1'.").arg(args.value("max-length"));
    }
    return std::nullopt;
}

Problem readRange(const OptionTable& args, CliOptions& options)
{
    // The kinds of input are not known yet at this point. That seconds do not suit a sequence of
    // images is therefore checked later, in readSources.
    return ScanWords::readRange(QStringLiteral("--"), QStringLiteral("from"), args.value("from"), QStringLiteral("to"),
                                args.value("to"), args.value("step"), options.range);
}

Problem readResources(const OptionTable& args, CliOptions& options)
{
    // The size is kept twice: as a number of bytes, and as the user typed it.
    if (args.isSet("memory-limit")) {
        const std::optional<long long> bytes = ScanWords::byteSize(args.value("memory-limit"));
        if (!bytes)
            return QStringLiteral("--memory-limit must be a size such as 512M or 2G, not '%1'.").arg(args.value("memory-limit"));
        options.memoryLimit = *bytes;
        options.memoryLimitText = args.value("memory-limit");
    }
    long long jobs = 0;
    // wholeNumber is given the lower bound 1, and the upper bound is tested here. With at most 64
    // the cast to int below loses nothing.
    if (!ScanWords::wholeNumber(args.value("jobs"), 1, jobs) || jobs > 64)
        return QStringLiteral("--jobs must be a whole number from 1 to 64, not '%1'.").arg(args.value("jobs"));
    options.jobs = static_cast<int>(jobs);
    options.overwrite = args.isSet("overwrite");
    options.quiet = args.isSet("quiet");
    options.ruler = args.isSet("ruler");
    return std::nullopt;
}

// What to ask of the camera: its size and rate, and how long to record in what pieces.
Problem readCameraRequest(const OptionTable& args, CliOptions::Camera& recording)
{
    if (args.isSet("size")) {
        static const QRegularExpression sizeText(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
        const QRegularExpressionMatch match = sizeText.match(args.value("size"));
        // As with --slit, a failed match yields 0 for both numbers and is refused just below. The
        // same test refuses "0x720", which fits the pattern.
        recording.width = match.captured(1).toInt();
        recording.height = match.captured(2).toInt();
        if (!match.hasMatch() || recording.width < 1 || recording.height < 1)
            return QStringLiteral("--size must be a width and height such as 1280x720, not '%1'.").arg(args.value("size"));
    }
    if (args.isSet("fps")) {
        bool ok = false;
        recording.fps = args.value("fps").toDouble(&ok);
        // Written as !(fps > 0) so that a NaN is refused too, since every comparison with it is
        // false; "fps <= 0" would let it through. The upper bound also stops infinity.
        if (!ok || !(recording.fps > 0) || recording.fps > 10000)
            return QStringLiteral("--fps must be a frame rate above 0, not '%1'.").arg(args.value("fps"));
    }
    // Pairs each option with the field it fills, so that both go through one check and one
    // message. An option not given leaves its field untouched.
    for (const auto& [option, seconds] :
         {std::pair{"duration", &recording.durationSeconds}, std::pair{"split-time", &recording.splitSeconds}}) {
        if (!args.isSet(option))
            continue;
        const std::optional<double> value = ScanWords::duration(args.value(option));
        if (!value)
            return QStringLiteral("--%1 must be a length of time such as 90s, 10m, 8h or 1h30m, not '%2'.")
                .arg(QLatin1String(option), args.value(option));
        *seconds = *value;
    }
    // Only values above 0 are held to the one second minimum, so a field still at 0 because
    // --split-time was not given passes.
    if (recording.splitSeconds > 0 && recording.splitSeconds < 1)
        return QStringLiteral("--split-time must be a second or more.");
    return std::nullopt;
}

Problem readCamera(const OptionTable& args, CliOptions& options)
{
    if (options.positionPath)
        return QStringLiteral("A moving --position is for video files, not --camera.");
    // firstSet gives the name of an option that was set, or empty text for none. Naming it refuses
    // what a recording cannot use instead of ignoring it.
    if (const QString fileOnly = args.firstSet(QStringList{"from", "to", "step", "jobs", "split", "max-length", "recover",
                                                           "slit", "shard", "part", "skip-existing", "manifest"} +
                                               videoOptions);
        !fileOnly.isEmpty())
        return QStringLiteral("--%1 is for video files, not --camera.").arg(fileOnly);
    if (!args.inputs().isEmpty())
        return QStringLiteral("--camera records from the camera: no video is taken with it.");
    // Filled on the side and put into the options at the very end, once all checks have passed.
    // readSpeed takes a set options.camera to mean that a camera is recorded.
    CliOptions::Camera recording;
    recording.device = args.value("camera");
    if (recording.device.isEmpty())
        return QStringLiteral("--camera needs a camera: a number or a device path.");
    if (const Problem problem = readCameraRequest(args, recording))
        return problem;
    // A strip from files gets a default name from its input, but a recording has no file to be
    // named after, so the output must be given.
    if (!args.isSet("output"))
        return QStringLiteral("--camera needs an output: -o night.png.");
    CliOptions::Task task;
    // The device takes the input's place in the one task of a recording. The output is used as
    // written: planTasks does not run for a camera, so no placeholder is filled.
    task.input = recording.device;
    task.output = args.value("output");
    const std::optional<StripFormat> format = stripFormatForPath(task.output);
    if (!format)
        return QStringLiteral("The output '%1' %2").arg(task.output, formatsText);
    task.format = *format;
    task.timesOutput = args.value("times");
    options.tasks << task;
    options.camera = recording;
    return std::nullopt;
}

// What makes a strip from frames, and a task's place in a job array: options that a recording
// written back, or pieces joined, do not take.
const QStringList scanOptions{"direction", "position", "band", "slit", "order", "angle", "width", "side",
                              "from", "to", "step", "jobs", "split", "max-length"};
const QStringList jobArrayOptions{"shard", "shard-count", "part", "skip-existing", "manifest"};

Problem readRecover(const OptionTable& args, CliOptions& options)
{
    if (!args.inputs().isEmpty())
        return QStringLiteral("--recover takes no video.");
    // A recording is written back as it was recorded: what would change it is refused, not ignored.
    if (const QString other =
            args.firstSet(scanOptions + QStringList{"times", "ruler", "memory-limit"} + jobArrayOptions + videoOptions);
        !other.isEmpty())
        return QStringLiteral("--%1 does not apply to --recover, which writes each recording as it was recorded.").arg(other);
    // The output may be left out here, unlike for --camera and join; when given, its ending must
    // be a known one. No task is added for a recovery.
    if (args.isSet("output") && !stripFormatForPath(args.value("output")))
        return QStringLiteral("The output '%1' %2").arg(args.value("output"), formatsText);
    options.recover = true;
    options.recoverOutput = args.value("output");
    return std::nullopt;
}

// What the command line names as inputs: videos, folders of images, images and globs (those
// given together are one sequence).
struct Source {
    // For a video, the path as typed. For a sequence, the folder whose name stands for {name}; the
    // files themselves are in images.
    QString path;
    QStringList images; // a sequence's
    bool sequence = false;
};

Problem readSources(const OptionTable& args, QList<Source>& sources)
{
    const QStringList inputs = args.inputs();
    if (inputs.isEmpty())
        return QStringLiteral("No video given.");
    // Collects the single images and globs from anywhere on the command line. Its path stays empty
    // until the first of them is met, which is how the code after the loop knows whether there
    // were any.
    Source listed{QString(), {}, true};
    for (const QString& input : inputs) {
        // Folders are tested first, so a folder called "shots.png" is taken as a folder and not as
        // an image.
        if (QFileInfo(input).isDir()) {
            // cleanPath drops the trailing slash of "shots/". With it, fileName() in outputFor
            // would be empty and {name} would vanish from the output.
            sources << Source{QDir::cleanPath(input), ImageSequence::imagesIn(input), true};
        } else if (ImageSequence::isGlob(input) || ImageSequence::isImagePath(input)) {
            listed.images << (ImageSequence::isGlob(input) ? ImageSequence::imagesIn(input) : QStringList{input});
            // The first image or glob decides the name. The absolute path is needed for a bare
            // "a.png": its relative folder is ".", which would make a poor name.
            if (listed.path.isEmpty())
                listed.path = QDir::cleanPath(QFileInfo(input).absolutePath()); // named after its folder
        } else {
            sources << Source{input, {}, false};
        }
    }
    if (!listed.path.isEmpty()) {
        // A path without images means that there were globs and none of them matched.
        if (listed.images.isEmpty())
            return QStringLiteral("No image matches %1.").arg(inputs.constFirst());
        // Added after the loop, so this sequence comes last: "a.png b.mp4 c.png" gives b.mp4 first
        // and then one sequence of a.png and c.png.
        sources << listed;
    }
    // Images are counted, not timed from a file's start: a bound is a frame number there.
    const auto inSeconds = [&](const char* option) {
        // True just for a bound that was given, could be read and is in seconds; "40f" is a frame
        // number and passes.
        const std::optional<FrameRange::Bound> bound = parseFrameBound(args.value(option));
        return args.isSet(option) && bound && !bound->isFrame;
    };
    for (const Source& source : sources)
        if (source.sequence && (inSeconds("from") || inSeconds("to")))
            return QStringLiteral("--from and --to in seconds are for videos; a sequence of images takes frame numbers "
                                  "(40f), --step or --max-length.");
    return std::nullopt;
}

// A task for each source, its outputs named from the patterns.
Problem planTasks(const OptionTable& args, const QList<Source>& sources, QStringList slitNames, CliOptions& options)
{
    // The first that applies wins: --video, then --output, then a default. With the slits
    // rows:center and columns:640:4, "finish.mp4" gives "finish-rows-center.png" and
    // "finish-columns-640-4.png". The defaults hold no {dir}, so those strips go to the current
    // folder and not beside the video.
    const QString pattern = options.video             ? args.value("video")
                            : args.isSet("output") ? args.value("output")
                            : slitNames.size() > 1 ? namePlaceholder + QLatin1Char('-') + slitPlaceholder + QStringLiteral(".png")
                                                   : namePlaceholder + QStringLiteral(".png");
    // Without {name} the outputs of several sources would all get one path. The tests on --times,
    // --snapshot and --speed-log below keep the same rule for their files.
    if (sources.size() > 1 && !pattern.contains(namePlaceholder))
        return QStringLiteral("With several videos the output must hold {name}: '%1' does not.").arg(pattern);
    if (slitNames.size() > 1 && !pattern.contains(slitPlaceholder))
        return QStringLiteral("With several --slit the output must hold {slit}: '%1' does not.").arg(pattern);
    // One empty name stands for "no --slit", so that constFirst() below has something to return
    // and a {slit} in the pattern is simply removed. slitNames is a copy, so the caller's list
    // does not change.
    if (slitNames.isEmpty())
        slitNames << QString();
    // A video's name has no picture ending, so its format is not read from the pattern; Png is set
    // to let the task through the check below.
    const std::optional<StripFormat> format = options.video ? StripFormat::Png : stripFormatForPath(pattern);
    if (!format)
        return QStringLiteral("The output '%1' %2").arg(pattern, formatsText);
    const bool withTimes = args.isSet("times");
    const QString timesPattern = args.value("times");
    if (withTimes && sources.size() > 1 && !timesPattern.contains(namePlaceholder))
        return QStringLiteral("With several videos --times must hold {name}: '%1' does not.").arg(timesPattern);
    if (options.snapshot && sources.size() > 1 && !options.snapshot->path.contains(namePlaceholder))
        return QStringLiteral("With several videos --snapshot must hold {name}: '%1' does not.").arg(options.snapshot->path);
    if (args.isSet("speed-log") && sources.size() > 1 && !args.value("speed-log").contains(namePlaceholder))
        return QStringLiteral("With several videos --speed-log must hold {name}: '%1' does not.").arg(args.value("speed-log"));
    for (const Source& source : sources) {
        const auto named = [&](const QString& from, const QString& slitName) {
            return outputFor(from, source.path, source.sequence).replace(slitPlaceholder, slitName);
        };
        CliOptions::Task task;
        task.input = source.path;
        task.images = source.images;
        task.isSequence = source.sequence;
        task.format = *format;
        // The first slit's strip is the task's own output. The others follow in the order of
        // options.otherSlits, since both lists leave out the first slit, so the same index means
        // the same slit in both.
        task.output = named(pattern, slitNames.constFirst());
        for (const QString& name : slitNames.mid(1))
            task.otherSlitOutputs << named(pattern, name);
        // The speed log, like the snapshot below, is one file for a source and not one for each
        // slit, so {slit} is replaced by nothing.
        if (args.isSet("speed-log"))
            task.speedLogOutput = named(args.value("speed-log"), QString());
        if (options.snapshot)
            task.snapshotOutput = named(options.snapshot->path, QString());
        if (withTimes) {
            task.timesOutput = named(timesPattern, slitNames.constFirst());
            // {slit} in --times: a table for each strip, as for the pictures.
            if (timesPattern.contains(slitPlaceholder))
                for (const QString& name : slitNames.mid(1))
                    task.otherSlitTimesOutputs << named(timesPattern, name);
        }
        options.tasks << task;
    }
    return std::nullopt;
}

// Filled by readPart once planTasks has built the output's name.
const QString partPlaceholder = QStringLiteral("{part}");

// --part: one video's strip, as one of several pieces.
Problem readPart(const OptionTable& args, const QList<Source>& sources, CliOptions& options)
{
    if (const Problem problem = JobArray::readShare(args, QStringLiteral("part"), options.part))
        return problem;
    // Without --part nothing below applies, and the task keeps the name planTasks gave it.
    if (!options.part)
        return std::nullopt;
    if (options.share)
        return QStringLiteral("--part cuts one video, --shard shares many: give one of them.");
    if (sources.size() != 1)
        return QStringLiteral("--part makes a part of one video's strip: give one video, not %1.").arg(sources.size());
    // planTasks has made one task for each source, and the test above leaves exactly one source,
    // so the first task is there and is the only one.
    const StripFormat format = options.tasks.constFirst().format;
    if (format != StripFormat::Png && format != StripFormat::Tiff)
        return QStringLiteral("--part writes its piece as PNG or TIFF, which carry its record and band times; join "
                              "writes any format.");
    CliOptions::Task& task = options.tasks.first();
    // With a count of 1 there is a single piece, so no {part} is needed. Otherwise the tasks would
    // write to one and the same file. Piece 3 of "finish-{part}.png" becomes "finish-3.png".
    if (options.part->count > 1 && !task.output.contains(partPlaceholder))
        return QStringLiteral("With --part every task writes its own piece: the output '%1' must hold {part}.")
            .arg(task.output);
    task.output.replace(partPlaceholder, QString::number(options.part->index));
    task.timesOutput.replace(partPlaceholder, QString::number(options.part->index));
    // The position's text is passed only when it moves; a fixed position is already in
    // options.slice. This needs the band, the range and the maximum length to have been read, as
    // parseCliOptions does before it gets here.
    options.settingsText = PartRecord::describeSettings(options.slice, options.centred,
                                                       options.positionPath ? args.value("position") : QString(),
                                                       options.range, options.maxLength);
    return std::nullopt;
}

// varnel-cli join PIECE... -o OUT: pieces made with --part back into one strip.
Problem readJoin(const OptionTable& args, CliOptions& options)
{
    // The first input is the word "join" itself.
    const QStringList pieces = args.inputs().mid(1);
    if (pieces.isEmpty())
        return QStringLiteral("join needs the pieces: varnel-cli join PIECE... -o OUT.");
    // --camera and --recover are refused here because readConversions comes to join before it
    // looks at either of them.
    if (const QString other = args.firstSet(scanOptions + QStringList{"camera", "recover"} + jobArrayOptions + videoOptions);
        !other.isEmpty())
        return QStringLiteral("--%1 does not apply to join, which puts the pieces back as they were made.").arg(other);
    if (!args.isSet("output"))
        return QStringLiteral("join needs an output: -o whole.png.");
    CliOptions::Task task;
    task.output = args.value("output");
    const std::optional<StripFormat> format = stripFormatForPath(task.output);
    if (!format)
        return QStringLiteral("The output '%1' %2").arg(task.output, formatsText);
    task.format = *format;
    task.timesOutput = args.value("times");
    QList<RunFiles::Named> read;
    for (const QString& piece : pieces)
        read << RunFiles::Named{QStringLiteral("the piece"), piece, QString()};
    // The task goes in before the check, because writtenBy() is handed the options to find the
    // outputs in. The pieces are given beside it as the files that are read.
    options.tasks << task;
    if (const Problem problem = RunFiles::checkWritten(RunFiles::writtenBy(options), read))
        return problem;
    options.joinPieces = pieces;
    return std::nullopt;
}

// --video: a slit-scan video of each input rather than a strip.
Problem readVideo(const OptionTable& args, const QList<Source>& sources, CliOptions& options)
{
    if (!args.isSet("video")) {
        // --video is in this list too, but it is known to be unset here, so one of its companions
        // is what gets named.
        if (const QString other = args.firstSet(videoOptions); !other.isEmpty())
            return QStringLiteral("--%1 goes with --video.").arg(other);
        return std::nullopt;
    }
    for (const Source& source : sources)
        if (source.sequence)
            return QStringLiteral("--video is made from video files, not from images (%1).").arg(source.path);
    // An option that was not given becomes an empty optional, so VideoWords can tell it from one
    // given with the same value as a default.
    const auto word = [&](const char* name) {
        return VideoWords::Word{QStringLiteral("--") + QLatin1String(name),
                                args.isSet(name) ? std::optional(args.value(name)) : std::nullopt};
    };
    // The words are matched to the members of Request by position and have one type, so two of
    // them swapped would still compile. Keep them in the order of the struct.
    VideoWords::Request request{args.value("video"), word("video-mode"), word("delay"), word("time-map"),
                                word("max-delay"),   word("video-tail"), word("codec"), word("crf"),
                                word("preset"),      word("audio")};
    SlitVideoSettings video;
    if (const Problem problem = VideoWords::readVideo(request, video))
        return problem;
    // From here on options.video tells planTasks to name the outputs after --video's pattern and
    // not after --output.
    options.video = video;
    return std::nullopt;
}

// --snapshot: the strip as it stands, written every so often.
Problem readSnapshot(const OptionTable& args, CliOptions& options)
{
    if (!args.isSet("snapshot")) {
        if (const QString other = args.firstSet({"snapshot-every", "snapshot-length"}); !other.isEmpty())
            return QStringLiteral("--%1 goes with --snapshot.").arg(other);
        return std::nullopt;
    }
    SnapshotSettings snapshot;
    if (const Problem problem = ScanWords::readSnapshot(QStringLiteral("--"), args.value("snapshot"), args.value("snapshot-every"),
                                                        args.value("snapshot-length"), snapshot))
        return problem;
    // With {name} in it the path is still a pattern, and its real form is known only when
    // planTasks fills it, so a folder problem is not held against it here.
    if (const QString problem = outputFolderProblem(snapshot.path); !problem.isEmpty() && !snapshot.path.contains(namePlaceholder))
        return QStringLiteral("Cannot write the snapshot %1: %2.").arg(QDir::toNativeSeparators(snapshot.path), problem);
    options.snapshot = snapshot;
    return std::nullopt;
}

// --zero: race time from the start signal, or from a time of the file.
Problem readZero(const OptionTable& args, const QList<Source>& sources, CliOptions& options)
{
    if (!args.isSet("zero"))
        return std::nullopt;
    for (const Source& source : sources)
        if (source.sequence)
            return QStringLiteral("--zero is for videos: images carry the time of day (%1).").arg(source.path);
    return ScanWords::readZero(QStringLiteral("--"), args.value("zero"), options.zero);
}

// --speed: bands to the subject's motion, measured or from a table.
Problem readSpeed(const OptionTable& args, CliOptions& options)
{
    if (!args.isSet("speed")) {
        if (args.isSet("speed-log"))
            return QStringLiteral("--speed-log goes with --speed.");
        return std::nullopt;
    }
    const QString value = args.value("speed");
    // Looks at the slice and the moving position, so the band and the slits must have been read
    // before.
    if (const Problem problem = ScanWords::speedSlitProblem(QStringLiteral("--"), options.slice, options.positionPath.has_value()))
        return problem;
    if (value != QLatin1String("auto")) {
        // A table describes motion already known, which a recording in progress does not have. The
        // test needs readCamera to have run first.
        if (options.camera)
            return QStringLiteral("--camera measures the motion as it records: --speed auto, not a table.");
        if (args.inputs().size() > 1)
            return QStringLiteral("--speed %1 is the motion of one video: give one video, or --speed auto.").arg(value);
    }
    SpeedCorrection correction;
    if (const Problem problem = ScanWords::readSpeed(value, correction))
        return problem;
    options.speed = correction;
    return std::nullopt;
}

// What the run is to make, and whether those go together.
Problem readOutputs(const OptionTable& args)
{
    using Output = OutputCombination::Output;
    // Links the options that ask for an output to the kinds OutputCombination knows. It is read
    // both ways: from option to kind to collect what is asked for, and from kind back to option to
    // word the message.
    static const std::vector<std::pair<const char*, Output>> outputOptions{
        {"output", Output::Strip},       {"slit", Output::Slits},  {"split", Output::Pieces},
        {"split-time", Output::TimedPieces}, {"ruler", Output::Ruler}, {"times", Output::BandTable},
        {"part", Output::Part},          {"snapshot", Output::Snapshots}, {"video", Output::Video},
        {"speed", Output::Speed},        {"zero", Output::Zero}};
    std::vector<Output> asked;
    for (const auto& [name, output] : outputOptions)
        if (args.isSet(name))
            asked.push_back(output);
    // OutputCombination knows kinds and not options, so this callback gives it the option's name.
    // The find_if result is used directly, so a kind it may ask for needs a row in outputOptions.
    const Failure conflict = OutputCombination::problem(asked, [&](Output output) {
        const auto named = std::find_if(outputOptions.begin(), outputOptions.end(),
                                        [&](const auto& option) { return option.second == output; });
        return QStringLiteral("--") + QLatin1String(named->first);
    });
    return conflict ? Problem(conflict.message()) : Problem();
}

Problem readConversions(const OptionTable& args, const QStringList& slitNames, CliOptions& options)
{
    // value(0) gives empty text when there are no inputs, where at(0) would not be allowed. Only
    // the exact word counts: a file called "join" can still be given as "./join".
    if (args.inputs().value(0) == QLatin1String("join"))
        return readJoin(args, options);
    if (const Problem problem = JobArray::readTask(args, options))
        return problem;
    // A recording has its own order of readers and leaves here. readCamera comes first among those
    // that fill the options, since it makes the task and sets options.camera, which the snapshot
    // and the speed below need.
    if (args.isSet("camera")) {
        if (args.isSet("zero"))
            return QStringLiteral("--zero is for videos: a camera's times are the time of day.");
        if (const Problem problem = readOutputs(args))
            return problem;
        if (const Problem problem = readCamera(args, options))
            return problem;
        if (const Problem problem = readSnapshot(args, options))
            return problem;
        // planTasks would do this for files, but it does not run for a camera. The path is taken
        // as written.
        if (!options.tasks.isEmpty() && options.snapshot)
            options.tasks.first().snapshotOutput = options.snapshot->path;
        if (const Problem problem = readSpeed(args, options))
            return problem;
        // A camera is not a file, so the list of files read is empty and just the outputs are
        // checked.
        return RunFiles::checkWritten(RunFiles::writtenBy(options), {});
    }
    // Reached only without --camera, so these options would have nothing to act on. This comes
    // before --recover, which therefore refuses them as well.
    if (const QString cameraOnly = args.firstSet({"size", "fps", "duration", "split-time"}); !cameraOnly.isEmpty())
        return QStringLiteral("--%1 is for recording with --camera.").arg(cameraOnly);
    if (args.isSet("recover"))
        return readRecover(args, options);
    QList<Source> sources;
    if (const Problem problem = readSources(args, sources))
        return problem;
    const std::optional<int> order = ScanWords::order().valueOf(args.value("order"));
    if (!order)
        return ScanWords::order().errorFor(QStringLiteral("--"), args.value("order"));
    // The value 1 is the order by time; any other accepted word leaves the flag false.
    options.orderByTime = *order == 1;
    if (const Problem problem = readOutputs(args))
        return problem;
    // This order is needed: planTasks reads options.video and options.snapshot, and readPart
    // changes the task planTasks has made. Moving planTasks up would name a video's output by the
    // wrong pattern.
    if (const Problem problem = readVideo(args, sources, options))
        return problem;
    if (const Problem problem = readSpeed(args, options))
        return problem;
    if (const Problem problem = readZero(args, sources, options))
        return problem;
    if (const Problem problem = readSnapshot(args, options))
        return problem;
    if (const Problem problem = planTasks(args, sources, slitNames, options))
        return problem;
    if (const Problem problem = readPart(args, sources, options))
        return problem;
    QList<RunFiles::Named> inputs;
    // A sequence enters with each of its images and not with its folder, so the check sees the
    // files that are really read. The source's path goes along with each one.
    for (const Source& source : sources)
        for (const QString& input : source.sequence ? source.images : QStringList{source.path})
            inputs << RunFiles::Named{QStringLiteral("the input"), input, source.path};
    // A speed table is one more file that is read, so its path goes into the check; with --speed
    // auto or no --speed it is empty.
    const bool table = options.speed && options.speed->source == SpeedCorrection::Source::Table;
    if (const Problem problem = RunFiles::checkConversion(inputs, table ? args.value("speed") : QString(), options))
        return problem;
    // Comes last, so that the check above has been given the tasks of all the inputs.
    JobArray::takeShare(options);
    return std::nullopt;
}
} // namespace

// Returns the options, or nothing together with a message to show. An empty result is not always
// an error: help and version also come back that way, with the exit code 0, so a caller must look
// at exitCode to tell them apart.
std::optional<CliOptions> parseCliOptions(const QStringList& arguments, QString& message, int& exitCode)
{
    OptionTable args;
    // Set to the usage error's code at the start, so each early return below carries it unless it
    // says otherwise.
    exitCode = 2;
    if (!args.parse(arguments)) {
        message = args.errorText() + QStringLiteral("\nTry 'varnel-cli --help' for more information.");
        return std::nullopt;
    }
    if (const std::optional<QString> text = args.helpOrVersion()) {
        exitCode = 0;
        message = *text;
        return std::nullopt;
    }
    CliOptions options;
    QStringList slitNames;
    // Each step runs only if no earlier one found a problem, so the user is told of the first one
    // alone. readSlits must follow readBand, whose slice it copies and then replaces.
    // readConversions must be last, as it uses what the others have read.
    Problem problem = readBand(args, options);
    if (!problem)
        problem = readSlits(args, options, slitNames);
    if (!problem)
        problem = readFrames(args, options);
    if (!problem)
        problem = readResources(args, options);
    if (!problem)
        problem = readRange(args, options);
    if (!problem)
        problem = readConversions(args, slitNames, options);
    if (problem) {
        message = *problem + QStringLiteral("\nTry 'varnel-cli --help' for more information.");
        return std::nullopt;
    }
    // On success the message is left as the caller passed it.
    exitCode = 0;
    return options;
}
