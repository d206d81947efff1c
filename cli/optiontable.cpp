/*
 * Builds the command-line parser from rows of names, help, value name and default. Some rows are
 * written out here; those for the scan and the video come from the engine's field tables, so their
 * help and defaults are kept in one place. The constructor turns the rows into parser options, and
 * the query methods then read the parser, so parse() has to run before them. Parsing neither
 * prints nor exits: helpOrVersion() hands its text back to the caller.
 */
#include "optiontable.h"

#include "run/scanfields.h"
#include "source/imagesequence.h"
#include "video/videofields.h"

namespace {
// The rows below are brace lists filled by position, so a change in the order of these fields
// changes the meaning of each of them.
struct OptionRow {
    QStringList names;
    QString help;
    QString valueName; // empty: a switch
    QString defaultValue;
};

// A field brings a single option name, so options made this way have no one-letter form.
OptionRow rowOf(const ScanField& field)
{
    return {{field.option}, field.help, field.valueName, field.defaultText};
}

// The option of a field of the scan, or of the video, from the engine's table.
OptionRow scanRow(const char* option)
{
    return rowOf(ScanFields::option(QLatin1String(option)));
}

// Like scanRow(), but looked up in the video's table, which is separate from the scan's.
OptionRow videoRow(const char* option)
{
    return rowOf(VideoFields::option(QLatin1String(option)));
}

// What makes a slit-scan video rather than a strip.
std::vector<OptionRow> videoRows()
{
    return {
        videoRow("video"),
        videoRow("video-mode"),
        videoRow("delay"),
        videoRow("time-map"),
        videoRow("max-delay"),
        videoRow("video-tail"),
        videoRow("codec"),
        videoRow("crf"),
        videoRow("preset"),
        videoRow("audio"),
    };
}

// A fixed camera as a line-scan camera: bands to the subject's speed.
std::vector<OptionRow> lineScanRows()
{
    return {
        scanRow("speed"),
        scanRow("zero"),
        scanRow("snapshot"),
        scanRow("snapshot-every"),
        scanRow("snapshot-length"),
        scanRow("speed-log"),
    };
}

// Every option but --help and --version, in the order the help lists them.
std::vector<QCommandLineOption> options()
{
    // An empty value name makes a switch, as for --overwrite, which is asked with isSet(). A
    // default counts only for value(): without --jobs, value("jobs") is "1" while isSet("jobs") is
    // still false.
    std::vector<OptionRow> rows{
        {{"o", "output"}, "Output file; with several inputs a pattern holding {name} (the input's name without its "
                          "extension), and optionally {ext} (its extension) and {dir} (its folder). The extension picks "
                          "the format: .png, .jpg, .jpeg, .jp2, .gif, .tif, .tiff. Default: {name}.png in the current "
                          "folder.", "path", {}},
        scanRow("direction"),
        scanRow("position"),
        scanRow("band"),
        scanRow("angle"),
        scanRow("slit"),
        scanRow("order"),
        scanRow("width"),
        scanRow("side"),
        scanRow("from"),
        scanRow("to"),
        scanRow("step"),
        {{"j", "jobs"}, "Files converted at once. Default: 1.", "N", "1"},
        {{"overwrite"}, "Replace existing output files.", {}, {}},
        {{"q", "quiet"}, "No progress and no closing lines; errors only.", {}, {}},
        scanRow("times"),
        scanRow("ruler"),
        scanRow("split"),
        scanRow("max-length"),
        scanRow("memory-limit"),
        {{"shard"}, "Take only this task's share of the inputs, for a job array: K/N (K from 0) takes, of the "
                    "inputs sorted by path, every one whose place modulo N is K; auto reads K and N from Slurm's "
                    "SLURM_ARRAY_TASK_ID, SLURM_ARRAY_TASK_MIN and SLURM_ARRAY_TASK_COUNT, or from "
                    "JOB_COMPLETION_INDEX with --shard-count.", "K/N|auto", {}},
        {{"shard-count"}, "With --shard auto on Kubernetes: how many tasks the Indexed Job has.", "N", {}},
        {{"skip-existing"}, "Leave an input whose outputs are all there (a file in place is always complete) and count "
                            "it as skipped: a job run again does only what is missing.", {}, {}},
        {{"manifest"}, "Write a JSON line per input to FILE at the end (and when interrupted): input, outputs, frames, "
                       "bands, seconds, status (written, skipped or failed) and the error. With --shard a pattern "
                       "holding {shard}.", "FILE", {}},
        scanRow("part"),
        {{"recover"}, "List the camera recordings that a crash or a power cut left for recovery; with --output, write "
                      "them (with several, a pattern holding {name}, the recording's name) and remove them.", {}, {}},
        {{"camera"}, "Record from a live camera instead of converting videos: a number (0 is the system's first "
                     "camera) or a device such as /dev/video2. Ctrl-C or SIGTERM ends the recording and writes the "
                     "strip; while it records, the strip is kept for --recover against a crash.", "DEVICE", {}},
        {{"size"}, "With --camera: the picture size to ask of the camera. Default: its own.", "WxH", {}},
        {{"fps"}, "With --camera: the frame rate to ask of the camera. Default: its own.", "N", {}},
        {{"duration"}, "With --camera: end the recording after this long (90s, 10m, 8h, 1h30m). Default: until Ctrl-C "
                       "or SIGTERM.", "T", {}},
        {{"split-time"}, "With --camera: write the strip while recording, as a file for every T (1h, 30m, 10s) named "
                         "after the output with the local time of its first band: night-2026-12-15T22-00-00.png.", "T", {}},
    };
    // Appended after the main list, so the help shows the video options next and the line-scan
    // options after them.
    const std::vector<OptionRow> video = videoRows();
    rows.insert(rows.end(), video.begin(), video.end());
    const std::vector<OptionRow> lineScan = lineScanRows();
    rows.insert(rows.end(), lineScan.begin(), lineScan.end());
    std::vector<QCommandLineOption> made;
    // An empty value name tells QCommandLineOption that the option takes no value, so the argument
    // after it is read on its own.
    for (const OptionRow& row : rows)
        made.emplace_back(row.names, row.help, row.valueName, row.defaultValue);
    return made;
}
} // namespace

OptionTable::OptionTable()
{
    // Only the first half of the description; the note on `join` is added to it at the end of the
    // constructor.
    parser.setApplicationDescription(QStringLiteral(
        "Makes a slit-scan strip from each VIDEO: from every frame, a band of rows or columns, stacked in frame order."));
    for (const QCommandLineOption& option : options())
        parser.addOption(option);
    // Adds -h, --help and --help-all, and the next call -v and --version; this is why options()
    // leaves them out.
    parser.addHelpOption();
    parser.addVersionOption();
    // This only describes the inputs for the help text: the parser does not insist on one, so the
    // caller has to check how many were given. The list of image kinds comes from ImageSequence,
    // so the help follows what that class names.
    parser.addPositionalArgument(QStringLiteral("VIDEO"),
                                 QStringLiteral("Video files to convert (none with --camera). A folder of images, or "
                                                "images (%1) or a quoted glob of them given together, "
                                                "make one strip, each image a frame.")
                                     .arg(ImageSequence::kindNames(QStringLiteral(", "))),
                                 QStringLiteral("VIDEO..."));
    // `join` is a word before the pieces and not an option, so no row can describe it; it is told
    // in the description instead.
    parser.setApplicationDescription(parser.applicationDescription() +
                                     QStringLiteral("\n\nvarnel-cli join PIECE... -o OUT [--times F] [--ruler] puts the "
                                                    "pieces that --part made back into the whole strip."));
}

std::optional<QString> OptionTable::helpOrVersion() const
{
    // Help is tested before the version, so with both given the help wins. optionNames() holds the
    // names as they were typed, and --help-all gets the same text as --help.
    if (parser.isSet(QStringLiteral("help")) || parser.optionNames().contains(QStringLiteral("help-all")))
        return parser.helpText();
    // Ends with its own newline, as a message that is printed as it stands.
    if (parser.isSet(QStringLiteral("version")))
        return QStringLiteral("varnel-cli %1\n").arg(QStringLiteral(VARNEL_VERSION));
    return std::nullopt;
}

// The order of `names` decides, not the order on the command line: asked for speed then zero,
// `--zero ... --speed ...` gives speed. This lets a caller name one offending option in a message.
QString OptionTable::firstSet(const QStringList& names) const
{
    for (const QString& name : names)
        if (parser.isSet(name))
            return name;
    return QString();
}
