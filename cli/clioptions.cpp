#include "clioptions.h"

#include "bandcut.h"
#include "imagesequence.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// The band modes' names, as --band takes them.
QStringList bandModeNames()
{
    QStringList names;
    for (const BandMode& mode : bandModes())
        names << QLatin1String(mode.name);
    return names;
}

// "slice, average or mean-colour", each with what it takes when `explained`.
QString bandModeChoices(bool explained)
{
    QStringList choices;
    for (const BandMode& mode : bandModes())
        choices << (explained ? QStringLiteral("%1 (%2)").arg(QLatin1String(mode.name), QLatin1String(mode.help))
                              : QLatin1String(mode.name));
    const QString last = choices.takeLast();
    return choices.isEmpty() ? last : choices.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

const QString namePlaceholder = QStringLiteral("{name}");
const QString extensionPlaceholder = QStringLiteral("{ext}");
const QString folderPlaceholder = QStringLiteral("{dir}");
const QString slitPlaceholder = QStringLiteral("{slit}");

// A sequence of images is named after its folder, whole.
QString outputFor(const QString& pattern, const QString& input, bool folder = false)
{
    const QFileInfo info(input);
    return QString(pattern)
        .replace(namePlaceholder, folder ? info.fileName() : info.completeBaseName())
        .replace(extensionPlaceholder, folder ? QString() : info.suffix())
        .replace(folderPlaceholder, info.path());
}

// Device and inode: the same file under any name (a link, another spelling of the path).
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return std::pair{status.st_dev, status.st_ino};
}

// The files already in `output`'s folder that --split could write over: beach-0001.png, … for
// beach.png.
QStringList possiblePieces(const QString& output)
{
    const QFileInfo info(output);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QRegularExpression piece(QLatin1Char('^') + QRegularExpression::escape(info.completeBaseName()) +
                                   QStringLiteral("-\\d{4,}") + QRegularExpression::escape(suffix) + QLatin1Char('$'));
    QStringList found;
    const QDir folder = info.dir();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (piece.match(name).hasMatch())
            found << folder.filePath(name);
    return found;
}

bool wholeNumber(const QString& text, long long minimum, long long& value)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok && value >= minimum && value <= 1'000'000'000;
}
} // namespace

std::optional<long long> parseByteSize(const QString& text)
{
    static const QRegularExpression size(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?)\\s*([KMGT]?)(?:i?B)?\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = size.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString unit = match.captured(2).toUpper();
    const int power = unit.isEmpty() ? 0 : QStringLiteral("KMGT").indexOf(unit) + 1;
    const double bytes = match.captured(1).toDouble() * std::pow(1024.0, power);
    if (!(bytes >= 1) || bytes > 9e18)
        return std::nullopt;
    return static_cast<long long>(bytes);
}

QString outputFolderProblem(const QString& path)
{
    const QFileInfo folder(QFileInfo(path).absolutePath());
    QString reason;
    if (!folder.exists())
        reason = QStringLiteral("the folder %1 does not exist");
    else if (!folder.isDir())
        reason = QStringLiteral("%1 is not a folder");
    else if (::access(QFile::encodeName(folder.filePath()).constData(), W_OK | X_OK) != 0)
        reason = QStringLiteral("the folder %1 cannot be written");
    return reason.isEmpty() ? reason : reason.arg(QDir::toNativeSeparators(folder.filePath()));
}

std::optional<double> parseDuration(const QString& text)
{
    static const QRegularExpression duration(
        QStringLiteral("^\\s*(?:(\\d+(?:\\.\\d+)?)h)?(?:(\\d+(?:\\.\\d+)?)min|(\\d+(?:\\.\\d+)?)m)?(?:(\\d+(?:\\.\\d+)?)s?)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = duration.match(text);
    if (!match.hasMatch() || text.trimmed().isEmpty())
        return std::nullopt;
    const double seconds = match.captured(1).toDouble() * 3600 +
                           (match.captured(2).toDouble() + match.captured(3).toDouble()) * 60 + match.captured(4).toDouble();
    if (!(seconds > 0) || seconds > 1e9)
        return std::nullopt;
    return seconds;
}

std::optional<CliOptions> parseCliOptions(const QStringList& arguments, QString& message, int& exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes a slit-scan strip from each VIDEO: from every frame, a band of rows or columns, stacked in frame order."));
    const QCommandLineOption output({"o", "output"},
                                    "Output file; with several inputs a pattern holding {name} (the input's name "
                                    "without its extension), and optionally {ext} (its extension) and {dir} (its "
                                    "folder). The extension picks the format: .png, .jpg, .jpeg, .jp2, .gif, .tif, .tiff. Default: "
                                    "{name}.png in the current folder.",
                                    "path");
    const QCommandLineOption direction("direction", "rows (each band is rows, stacked top to bottom) or columns "
                                                    "(stacked left to right). Default: rows.", "rows|columns", "rows");
    const QCommandLineOption position("position", "First row or column of the band, from 0, or center (the band's middle on the "
                                      "frame's middle; where they cannot meet exactly, the band sits half a pixel "
                                      "higher or further left). A slit that moves: A:B goes from A at the first frame "
                                      "taken to B at the last; 0@0s,540@10s,100@20s goes through each position at "
                                      "its time (or frame: 540@300f). With --angle: the line's distance from the "
                                      "centre, below 0 too. Default: 0.",
                                      "N|center|A:B|P@T,...", "0");
    const QCommandLineOption band("band", QStringLiteral("What each frame gives: %1. Default: %2.")
                                              .arg(bandModeChoices(true), QLatin1String(bandModes().front().name)),
                                  bandModeNames().join(QLatin1Char('|')), QLatin1String(bandModes().front().name));
    const QCommandLineOption slit("slit", "Several strips from one decoding: give --slit once for each, as "
                                          "DIRECTION:POSITION[:WIDTH] (rows:center, columns:640:4), in place of "
                                          "--direction, --position and --width. The output holds {slit}, the slit as "
                                          "written with - for : (beach-rows-center.png). Default output: "
                                          "{name}-{slit}.png.",
                                  "DIRECTION:POSITION[:WIDTH]");
    const QCommandLineOption order("order", "The order of a sequence of images: name (natural: img2 before img10) "
                                            "or time (when each was taken: EXIF's DateTimeOriginal, else the file's "
                                            "modification time). Default: name.",
                                   "name|time", "name");
    const QCommandLineOption angle("angle", "A slit at an angle: the band is sampled along a straight line through the "
                                            "frame at DEG degrees counter-clockwise from the horizontal (bilinear, one "
                                            "line per --width), --position pixels from the centre; laid out as --direction "
                                            "says. 0 is the centred rows, 90 the centred columns.",
                                   "DEG");
    const QCommandLineOption width("width", "Thickness of the band. Default: 1.", "N", "1");
    const QCommandLineOption side("side", "standard: new bands at the bottom or right; invert: at the top or left.",
                                  "standard|invert", "standard");
    const QCommandLineOption from("from", "First frame taken: a frame number with f (300f), seconds (12.5 or 12.5s) "
                                          "or [hh:]mm:ss[.fff] (the first frame at or after that time).", "A");
    const QCommandLineOption to("to", "Last frame taken, written as for --from (for a time: the last frame before it).",
                                "B");
    const QCommandLineOption step("step", "Take every Nth frame from the first one taken. Default: 1.", "N", "1");
    const QCommandLineOption jobs({"j", "jobs"}, "Files converted at once. Default: 1.", "N", "1");
    const QCommandLineOption overwrite("overwrite", "Replace existing output files.");
    const QCommandLineOption quiet({"q", "quiet"}, "No progress and no closing lines; errors only.");
    const QCommandLineOption times("times", "Also write each band's frame and time as CSV (band,frame,time; "
                                            "bands in strip order, times in seconds). With several videos a "
                                            "pattern holding {name}, as for --output.",
                                   "file.csv");
    const QCommandLineOption ruler("ruler", "Write the strip with a labelled time scale along its time axis.");
    const QCommandLineOption split("split", "Write the strip in consecutive pieces of at most N bands each, "
                                            "named after the output with -0001, -0002, ... before its extension.",
                                   "N");
    const QCommandLineOption maxLength("max-length", "Choose the step so that the whole strip has at most N bands "
                                                     "(an automatic --step).",
                                       "N");
    const QCommandLineOption memoryLimit("memory-limit", "Memory the strips may take (512M, 2G, ...); past it their "
                                                         "older parts go to a scratch file in the cache folder. "
                                                         "Default: a quarter of the memory.",
                                         "SIZE");
    const QCommandLineOption recover("recover", "List the camera recordings that a crash or a power cut left for "
                                                "recovery; with --output, write them (with several, a pattern "
                                                "holding {name}, the recording's name) and remove them.");
    const QCommandLineOption camera("camera", "Record from a live camera instead of converting videos: a number "
                                              "(0 is the system's first camera) or a device such as /dev/video2. "
                                              "Ctrl-C or SIGTERM ends the recording and writes the strip; while it "
                                              "records, the strip is kept for --recover against a crash.",
                                    "DEVICE");
    const QCommandLineOption cameraSize("size", "With --camera: the picture size to ask of the camera. Default: its own.",
                                        "WxH");
    const QCommandLineOption cameraFps("fps", "With --camera: the frame rate to ask of the camera. Default: its own.",
                                       "N");
    const QCommandLineOption duration("duration", "With --camera: end the recording after this long (90s, 10m, 8h, "
                                                  "1h30m). Default: until Ctrl-C or SIGTERM.",
                                      "T");
    const QCommandLineOption splitTime("split-time", "With --camera: write the strip while recording, as a file for "
                                                     "every T (1h, 30m, 10s) named after the output with the local "
                                                     "time of its first band: night-2026-12-15T22-00-00.png.",
                                       "T");
    parser.addOptions({output, direction, position, band, angle, slit, order, width, side, from, to, step, jobs, overwrite, quiet, times, ruler,
                       split, maxLength, memoryLimit, recover, camera, cameraSize, cameraFps, duration, splitTime});
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("VIDEO"), QStringLiteral("Video files to convert (none with --camera). A "
                                                                         "folder of images, or images (JPEG, PNG, TIFF, "
                                                                         "WebP) or a quoted glob of them given together, "
                                                                         "make one strip, each image a frame."),
                                 QStringLiteral("VIDEO..."));

    exitCode = 2;
    const auto usageError = [&](const QString& text) {
        message = text + QStringLiteral("\nTry 'varnel-cli --help' for more information.");
        return std::nullopt;
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    const bool helpAll = parser.optionNames().contains(QStringLiteral("help-all"));
    if (parser.isSet(help) || helpAll || parser.isSet(version)) {
        exitCode = 0;
        message = parser.isSet(help) || helpAll ? parser.helpText()
                                     : QStringLiteral("varnel-cli %1\n").arg(QStringLiteral(VARNEL_VERSION));
        return std::nullopt;
    }

    CliOptions options;
    const QString directionText = parser.value(direction);
    if (directionText != QLatin1String("rows") && directionText != QLatin1String("columns"))
        return usageError(QStringLiteral("--direction must be rows or columns, not '%1'.").arg(directionText));
    options.slice.direction = directionText == QLatin1String("rows") ? Direction::Rows : Direction::Columns;
    const QString sideText = parser.value(side);
    if (sideText != QLatin1String("standard") && sideText != QLatin1String("invert"))
        return usageError(QStringLiteral("--side must be standard or invert, not '%1'.").arg(sideText));
    options.slice.side = sideText == QLatin1String("standard") ? AppendSide::Standard : AppendSide::Invert;
    const QString bandText = parser.value(band);
    const auto mode = std::find_if(bandModes().begin(), bandModes().end(),
                                   [&](const BandMode& each) { return bandText == QLatin1String(each.name); });
    if (mode == bandModes().end())
        return usageError(QStringLiteral("--band must be %1, not '%2'.").arg(bandModeChoices(false), bandText));
    options.slice.kind = mode->kind;
    if (parser.isSet(angle)) {
        bool ok = false;
        options.slice.angle = parser.value(angle).toDouble(&ok);
        if (!ok || !std::isfinite(options.slice.angle) || std::abs(options.slice.angle) > 360)
            return usageError(QStringLiteral("--angle must be degrees from -360 to 360, not '%1'.").arg(parser.value(angle)));
        if (options.slice.kind != BandKind::Slice)
            return usageError(QStringLiteral("--angle is for --band slice."));
    }
    const bool angled = options.slice.isAngled();
    const QString positionText = parser.value(position);
    long long number = 0;
    static const QRegularExpression signedNumber(QStringLiteral("^-?\\d{1,9}$"));
    if (positionText == QLatin1String("center"))
        options.centred = !angled; // an angled slit's centre is its distance 0
    else if (wholeNumber(positionText, 0, number))
        options.slice.position = static_cast<int>(number);
    else if (angled && signedNumber.match(positionText).hasMatch())
        options.slice.position = positionText.toInt();
    else if (positionText.contains(QLatin1Char(':')) || positionText.contains(QLatin1Char('@'))) {
        QString error;
        options.positionPath = PositionPath::parse(positionText, angled, error);
        if (!options.positionPath)
            return usageError(error);
    } else
        return usageError(QStringLiteral("--position must be a whole number from 0, center, A:B or keyframes such as "
                                         "0@0s,540@10s, not '%1'.")
                              .arg(positionText));
    if (!wholeNumber(parser.value(width), 1, number))
        return usageError(QStringLiteral("--width must be a whole number from 1, not '%1'.").arg(parser.value(width)));
    options.slice.width = static_cast<int>(number);
    const QStringList slitTexts = parser.values(slit);
    QStringList slitNames;
    if (!slitTexts.isEmpty()) {
        for (const QCommandLineOption* own : {&direction, &position, &width, &angle})
            if (parser.isSet(*own))
                return usageError(QStringLiteral("--slit gives each strip its direction, position and width: not with --%1.")
                                      .arg(own->names().constFirst()));
        static const QRegularExpression slitText(QStringLiteral("^(rows|columns):(center|\\d{1,9})(?::(\\d{1,9}))?$"));
        for (const QString& text : slitTexts) {
            const QRegularExpressionMatch match = slitText.match(text);
            CliOptions::Slit one;
            one.slice = options.slice;
            one.slice.direction = match.captured(1) == QLatin1String("columns") ? Direction::Columns : Direction::Rows;
            one.centred = match.captured(2) == QLatin1String("center");
            one.slice.position = one.centred ? 0 : match.captured(2).toInt();
            one.slice.width = match.captured(3).isEmpty() ? 1 : match.captured(3).toInt();
            if (!match.hasMatch() || one.slice.width < 1)
                return usageError(QStringLiteral("--slit must be DIRECTION:POSITION[:WIDTH] such as rows:center or "
                                                 "columns:640:4, not '%1'.")
                                      .arg(text));
            if (slitNames.isEmpty()) {
                options.slice = one.slice;
                options.centred = one.centred;
            } else {
                options.otherSlits << one;
            }
            slitNames << QString(text).replace(QLatin1Char(':'), QLatin1Char('-'));
        }
        if (slitNames.size() > 1 && parser.isSet(split))
            return usageError(QStringLiteral("--split cuts one strip in pieces: not with several --slit."));
    }
    if (!wholeNumber(parser.value(step), 1, options.range.step))
        return usageError(QStringLiteral("--step must be a whole number from 1, not '%1'.").arg(parser.value(step)));
    if (parser.isSet(split) && !wholeNumber(parser.value(split), 1, options.splitBands))
        return usageError(QStringLiteral("--split must be a whole number from 1, not '%1'.").arg(parser.value(split)));
    if (parser.isSet(maxLength)) {
        if (parser.isSet(step))
            return usageError(QStringLiteral("--max-length chooses the step: give it or --step, not both."));
        if (!wholeNumber(parser.value(maxLength), 1, options.maxLength))
            return usageError(QStringLiteral("--max-length must be a whole number from 1, not '%1'.")
                                  .arg(parser.value(maxLength)));
    }
    if (parser.isSet(memoryLimit)) {
        const std::optional<long long> bytes = parseByteSize(parser.value(memoryLimit));
        if (!bytes)
            return usageError(QStringLiteral("--memory-limit must be a size such as 512M or 2G, not '%1'.")
                                  .arg(parser.value(memoryLimit)));
        options.memoryLimit = *bytes;
        options.memoryLimitText = parser.value(memoryLimit);
    }
    if (!wholeNumber(parser.value(jobs), 1, number) || number > 64)
        return usageError(QStringLiteral("--jobs must be a whole number from 1 to 64, not '%1'.").arg(parser.value(jobs)));
    options.jobs = static_cast<int>(number);
    for (const auto& [option, bound] : {std::pair{&from, &options.range.from}, std::pair{&to, &options.range.to}}) {
        if (!parser.isSet(*option))
            continue;
        *bound = parseFrameBound(parser.value(*option));
        if (!*bound)
            return usageError(QStringLiteral("--%1 takes a frame number with f (300f), seconds (12.5 or 12.5s) or "
                                             "[hh:]mm:ss[.fff], not '%2'.")
                                  .arg(option->names().constFirst(), parser.value(*option)));
    }
    if (options.range.from && options.range.to && options.range.from->isFrame == options.range.to->isFrame &&
        (options.range.from->isFrame ? options.range.from->frame > options.range.to->frame
                                     : options.range.from->seconds >= options.range.to->seconds))
        return usageError(QStringLiteral("--from %1 comes after --to %2: no frame lies between them.")
                              .arg(parser.value(from), parser.value(to)));
    options.overwrite = parser.isSet(overwrite);
    options.quiet = parser.isSet(quiet);
    options.ruler = parser.isSet(ruler);

    const QStringList inputs = parser.positionalArguments();
    for (const QCommandLineOption* cameraOnly : {&cameraSize, &cameraFps, &duration, &splitTime})
        if (parser.isSet(*cameraOnly) && !parser.isSet(camera))
            return usageError(QStringLiteral("--%1 is for recording with --camera.").arg(cameraOnly->names().constFirst()));
    if (parser.isSet(camera)) {
        if (options.positionPath)
            return usageError(QStringLiteral("A moving --position is for video files, not --camera."));
        for (const QCommandLineOption* fileOnly : {&from, &to, &step, &jobs, &split, &maxLength, &recover, &slit})
            if (parser.isSet(*fileOnly))
                return usageError(QStringLiteral("--%1 is for video files, not --camera.").arg(fileOnly->names().constLast()));
        if (!inputs.isEmpty())
            return usageError(QStringLiteral("--camera records from the camera: no video is taken with it."));
        CliOptions::Camera recording;
        recording.device = parser.value(camera);
        if (recording.device.isEmpty())
            return usageError(QStringLiteral("--camera needs a camera: a number or a device path."));
        if (parser.isSet(cameraSize)) {
            static const QRegularExpression sizeText(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
            const QRegularExpressionMatch match = sizeText.match(parser.value(cameraSize));
            recording.width = match.captured(1).toInt();
            recording.height = match.captured(2).toInt();
            if (!match.hasMatch() || recording.width < 1 || recording.height < 1)
                return usageError(QStringLiteral("--size must be a width and height such as 1280x720, not '%1'.")
                                      .arg(parser.value(cameraSize)));
        }
        if (parser.isSet(cameraFps)) {
            bool ok = false;
            recording.fps = parser.value(cameraFps).toDouble(&ok);
            if (!ok || !(recording.fps > 0) || recording.fps > 10000)
                return usageError(QStringLiteral("--fps must be a frame rate above 0, not '%1'.").arg(parser.value(cameraFps)));
        }
        for (const auto& [option, seconds] : {std::pair{&duration, &recording.durationSeconds},
                                              std::pair{&splitTime, &recording.splitSeconds}}) {
            if (!parser.isSet(*option))
                continue;
            const std::optional<double> value = parseDuration(parser.value(*option));
            if (!value)
                return usageError(QStringLiteral("--%1 must be a length of time such as 90s, 10m, 8h or 1h30m, not '%2'.")
                                      .arg(option->names().constFirst(), parser.value(*option)));
            *seconds = *value;
        }
        if (recording.splitSeconds > 0 && recording.splitSeconds < 1)
            return usageError(QStringLiteral("--split-time must be a second or more."));
        for (const QCommandLineOption* wholeOnly : {&times, &ruler})
            if (recording.splitSeconds > 0 && parser.isSet(*wholeOnly))
                return usageError(QStringLiteral("--%1 is for one strip, not --split-time pieces (a PNG piece carries "
                                                 "its own band times).")
                                      .arg(wholeOnly->names().constFirst()));
        if (!parser.isSet(output))
            return usageError(QStringLiteral("--camera needs an output: -o night.png."));
        CliOptions::Task task;
        task.input = recording.device;
        task.output = parser.value(output);
        const std::optional<StripFormat> format = stripFormatForPath(task.output);
        if (!format)
            return usageError(QStringLiteral("The output '%1' must end in .png, .jpg, .jpeg, .jp2, .gif, .tif or .tiff.")
                                  .arg(task.output));
        task.format = *format;
        task.timesOutput = parser.value(times);
        options.tasks << task;
        options.camera = recording;
        exitCode = 0;
        return options;
    }
    if (parser.isSet(recover)) {
        if (!inputs.isEmpty())
            return usageError(QStringLiteral("--recover takes no video."));
        // A recording is written back as it was recorded: what would change it is refused, not ignored.
        for (const QCommandLineOption* other : {&direction, &position, &band, &slit, &order, &angle, &width, &side, &from, &to,
                                                &step, &jobs, &times, &ruler, &split, &maxLength, &memoryLimit})
            if (parser.isSet(*other))
                return usageError(QStringLiteral("--%1 does not apply to --recover, which writes each recording as it was "
                                                 "recorded.")
                                      .arg(other->names().constLast()));
        if (parser.isSet(output) && !stripFormatForPath(parser.value(output)))
            return usageError(QStringLiteral("The output '%1' must end in .png, .jpg, .jpeg, .jp2, .gif, .tif or .tiff.")
                                  .arg(parser.value(output)));
        options.recover = true;
        options.recoverOutput = parser.value(output);
        exitCode = 0;
        return options;
    }
    if (inputs.isEmpty())
        return usageError(QStringLiteral("No video given."));
    if (parser.value(order) != QLatin1String("name") && parser.value(order) != QLatin1String("time"))
        return usageError(QStringLiteral("--order must be name or time, not '%1'.").arg(parser.value(order)));
    options.orderByTime = parser.value(order) == QLatin1String("time");
    // Still images: a folder is a sequence of its own; image files and globs given together are one.
    struct Input {
        QString path;
        QStringList images; // a sequence's
        bool sequence = false;
    };
    QList<Input> sources;
    Input listed{QString(), {}, true};
    for (const QString& input : inputs) {
        if (QFileInfo(input).isDir())
            sources << Input{QDir::cleanPath(input), ImageSequence::imagesIn(input), true};
        else if (ImageSequence::isGlob(input) || ImageSequence::isImagePath(input)) {
            listed.images << (ImageSequence::isGlob(input) ? ImageSequence::imagesIn(input) : QStringList{input});
            if (listed.path.isEmpty())
                listed.path = QDir::cleanPath(QFileInfo(input).absolutePath()); // named after its folder
        } else
            sources << Input{input, {}, false};
    }
    if (!listed.path.isEmpty()) {
        if (listed.images.isEmpty())
            return usageError(QStringLiteral("No image matches %1.").arg(inputs.constFirst()));
        sources << listed;
    }
    for (const Input& source : sources)
        if (source.sequence && (parser.isSet(from) || parser.isSet(to)))
            return usageError(QStringLiteral("--from and --to are for videos; a sequence of images takes --step or "
                                             "--max-length."));
    const QString pattern = parser.isSet(output) ? parser.value(output)
                            : slitNames.size() > 1 ? namePlaceholder + QLatin1Char('-') + slitPlaceholder + QStringLiteral(".png")
                                                   : namePlaceholder + QStringLiteral(".png");
    if (sources.size() > 1 && !pattern.contains(namePlaceholder))
        return usageError(QStringLiteral("With several videos the output must hold {name}: '%1' does not.").arg(pattern));
    if (slitNames.size() > 1 && !pattern.contains(slitPlaceholder))
        return usageError(QStringLiteral("With several --slit the output must hold {slit}: '%1' does not.").arg(pattern));
    if (slitNames.isEmpty())
        slitNames << QString();
    const std::optional<StripFormat> format = stripFormatForPath(pattern);
    if (!format)
        return usageError(QStringLiteral("The output '%1' must end in .png, .jpg, .jpeg, .jp2, .gif, .tif or .tiff.").arg(pattern));
    const QString timesPattern = parser.value(times);
    if (parser.isSet(times) && sources.size() > 1 && !timesPattern.contains(namePlaceholder))
        return usageError(QStringLiteral("With several videos --times must hold {name}: '%1' does not.").arg(timesPattern));
    QHash<QString, QString> inputForOutput;
    for (const Input& source : sources) {
        const QString& input = source.path;
        CliOptions::Task task;
        task.input = input;
        task.images = source.images;
        task.isSequence = source.sequence;
        task.output = outputFor(pattern, input, source.sequence).replace(slitPlaceholder, slitNames.constFirst());
        for (const QString& name : slitNames.mid(1))
            task.otherSlitOutputs << outputFor(pattern, input, source.sequence).replace(slitPlaceholder, name);
        task.format = *format;
        if (parser.isSet(times)) {
            task.timesOutput = outputFor(timesPattern, input, source.sequence).replace(slitPlaceholder, slitNames.constFirst());
            // {slit} in --times: a table for each strip, as for the pictures.
            if (timesPattern.contains(slitPlaceholder))
                for (const QString& name : slitNames.mid(1))
                    task.otherSlitTimesOutputs << outputFor(timesPattern, input, source.sequence).replace(slitPlaceholder, name);
        }
        for (const QString& written : QStringList{task.output, task.timesOutput} + task.otherSlitOutputs + task.otherSlitTimesOutputs) {
            if (written.isEmpty())
                continue;
            const QString key = QDir::cleanPath(QFileInfo(written).absoluteFilePath());
            if (const auto clash = inputForOutput.constFind(key); clash != inputForOutput.constEnd())
                return usageError(QStringLiteral("%1 and %2 would both be written to %3; {ext} or {dir} in the output "
                                                 "tell them apart.")
                                      .arg(*clash, input, written));
            inputForOutput.insert(key, input);
        }
        options.tasks << task;
    }
    // An output must never replace a video still to be read, its own or another's.
    std::map<std::pair<dev_t, ino_t>, QString> inputByIdentity;
    for (const Input& source : sources)
        for (const QString& input : source.sequence ? source.images : QStringList{source.path})
            if (const auto identity = fileIdentity(input))
                inputByIdentity.emplace(*identity, input);
    for (const CliOptions::Task& task : options.tasks)
        for (const QString& written : QStringList{task.output, task.timesOutput} + task.otherSlitOutputs + task.otherSlitTimesOutputs +
                                          (options.splitBands > 0 ? possiblePieces(task.output) : QStringList()))
            if (const auto output = written.isEmpty() ? std::nullopt : fileIdentity(written))
                if (const auto same = inputByIdentity.find(*output); same != inputByIdentity.end())
                    return usageError(QStringLiteral("The output %1 is the input %2.")
                                          .arg(QDir::toNativeSeparators(written), QDir::toNativeSeparators(same->second)));
    exitCode = 0;
    return options;
}
