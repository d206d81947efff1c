#include "optiontable.h"

#include "run/scanwords.h"
#include "source/imagesequence.h"
#include "video/videowords.h"

namespace {
struct OptionRow {
    QStringList names;
    QString help;
    QString valueName; // empty: a switch
    QString defaultValue;
    const NamedChoices* choice = nullptr; // an option of named choices: all of it comes from there
};

OptionRow choiceRow(const NamedChoices& choice)
{
    return {{}, {}, {}, {}, &choice};
}

// What makes a slit-scan video rather than a strip.
std::vector<OptionRow> videoRows()
{
    return {
        {{"video"}, "Make a slit-scan video rather than a strip, the size of the input's frames and at its frame "
                    "rate: .mp4, .mkv, .mov or .webm. With several inputs a pattern, as for --output.", "OUT", {}},
        choiceRow(VideoWords::mode()),
        {{"delay"}, "With --video-mode displace: row (or column) y is shown floor(y*K) frames late, K a decimal; a "
                    "negative K counts y from the last row (column).", "rows:K|columns:K", {}},
        {{"time-map"}, "With --video-mode map: a picture read as grey and fitted to the frame; each pixel is shown "
                       "grey/255 * --max-delay frames late (rounded).", "IMAGE", {}},
        {{"max-delay"}, "With --video-mode map: the delay of white, in frames.", "N", {}},
        choiceRow(VideoWords::tail()),
        {{"codec"}, "The video's codec: h264 (libx264, 4:2:0), ffv1 (lossless RGB, in .mkv) or vp9. Default: h264, "
                    "vp9 for .webm.", "h264|ffv1|vp9", {}},
        {{"crf"}, "H.264 or VP9 quality, lower is better: 0 to 51 for H.264 (default 23), 0 to 63 for VP9 (default "
                  "31).", "N", {}},
        {{"preset"}, "x264's speed against size: ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, "
                     "veryslow. Default: medium.", "NAME", {}},
        choiceRow(VideoWords::audio()),
    };
}

// A fixed camera as a line-scan camera: bands to the subject's speed.
std::vector<OptionRow> lineScanRows()
{
    return {
        {{"speed"}, "Make each band as thick as the subject moved across the slit since the frame before, so that it "
                    "keeps its proportions at any speed and adds nothing while it stands still: auto measures the "
                    "motion from the frames; FILE.csv takes it from a table (time,pixels_per_frame: seconds from the "
                    "first frame, pixels moved since the frame before, positive leftwards for columns, upwards for "
                    "rows).", "auto|FILE.csv", {}},
        {{"zero"}, "Race time: times (the CSV, the PNG's table, --ruler) count from the start signal, negative "
                   "before it: audio finds it in the sound (the first sharp onset above the track's noise, to the "
                   "sample, and says where), audio:FROM-TO only between those times of the file (audio:2-3, "
                   "audio:1:30-), past other sounds before it; or a time of the file, in seconds or "
                   "[hh:]mm:ss[.fff].", "audio[:FROM-TO]|TIME", {}},
        {{"snapshot"}, "While the strip is made (from videos or --camera), also write it as it stands to FILE every "
                       "--snapshot-every, each replacing the one before all at once, so that a web server never "
                       "serves half a file; the format from the extension. With several videos a pattern holding "
                       "{name}.", "FILE", {}},
        {{"snapshot-every"}, "With --snapshot: how often (30s, 5m, 1h). Default: 1m.", "T", {}},
        {{"snapshot-length"}, "With --snapshot: only the latest N bands. Default: the whole strip.", "N", {}},
        {{"speed-log"}, "With --speed: also write the motion each frame was given as CSV "
                        "(time,pixels_per_frame,confidence), which --speed reads back. With several videos a pattern "
                        "holding {name}.", "FILE.csv", {}},
    };
}

// Every option but --help and --version, in the order the help lists them.
std::vector<QCommandLineOption> options()
{
    std::vector<OptionRow> rows{
        {{"o", "output"}, "Output file; with several inputs a pattern holding {name} (the input's name without its "
                          "extension), and optionally {ext} (its extension) and {dir} (its folder). The extension picks "
                          "the format: .png, .jpg, .jpeg, .jp2, .gif, .tif, .tiff. Default: {name}.png in the current "
                          "folder.", "path", {}},
        choiceRow(ScanWords::direction()),
        {{"position"}, "First row or column of the band, from 0, or center (the band's middle on the frame's middle; "
                       "where they cannot meet exactly, the band sits half a pixel higher or further left). A slit that "
                       "moves: A:B goes from A at the first frame taken to B at the last; 0@0s,540@10s,100@20s goes "
                       "through each position at its time (or frame: 540@300f). With --angle: the line's distance from "
                       "the centre, below 0 too. Default: 0.", "N|center|A:B|P@T,...", "0"},
        choiceRow(ScanWords::band()),
        {{"angle"}, "A slit at an angle: the band is sampled along a straight line through the frame at DEG degrees "
                    "counter-clockwise from the horizontal (bilinear, one line per --width), --position pixels from "
                    "the centre; laid out as --direction says. 0 is the centred rows, 90 the centred columns.", "DEG", {}},
        {{"slit"}, "Several strips from one decoding: give --slit once for each, as DIRECTION:POSITION[:WIDTH] "
                   "(rows:center, columns:640:4), in place of --direction, --position and --width. The output holds "
                   "{slit}, the slit as written with - for : (beach-rows-center.png). Default output: "
                   "{name}-{slit}.png.", "DIRECTION:POSITION[:WIDTH]", {}},
        choiceRow(ScanWords::order()),
        {{"width"}, "Thickness of the band. Default: 1.", "N", "1"},
        choiceRow(ScanWords::side()),
        {{"from"}, "First frame taken: a frame number with f (300f), seconds (12.5 or 12.5s) or [hh:]mm:ss[.fff] (the "
                   "first frame at or after that time).", "A", {}},
        {{"to"}, "Last frame taken, written as for --from (40f takes frame 40; for a time: the last frame before it).", "B", {}},
        {{"step"}, "Take every Nth frame from the first one taken. Default: 1.", "N", "1"},
        {{"j", "jobs"}, "Files converted at once. Default: 1.", "N", "1"},
        {{"overwrite"}, "Replace existing output files.", {}, {}},
        {{"q", "quiet"}, "No progress and no closing lines; errors only.", {}, {}},
        {{"times"}, "Also write each band's frame and time as CSV (band,frame,time; bands in strip order, times in "
                    "seconds). With several videos a pattern holding {name}, as for --output.", "file.csv", {}},
        {{"ruler"}, "Write the strip with a labelled time scale along its time axis.", {}, {}},
        {{"split"}, "Write the strip in consecutive pieces of at most N bands each, named after the output with -0001, "
                    "-0002, ... before its extension.", "N", {}},
        {{"max-length"}, "Choose the step so that the whole strip has at most N bands (an automatic --step).", "N", {}},
        {{"memory-limit"}, "Memory the strips may take (512M, 2G, ...); past it their older parts go to a scratch file "
                           "in the cache folder. Default: a quarter of the memory.", "SIZE", {}},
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
        {{"part"}, "Make part K of N (K from 0) of one video's (or folder of images') strip: the frames taken cut "
                   "into N runs of nearly equal length. The piece (PNG or TIFF) records which part of which input it is; 'varnel-cli join "
                   "PIECE... -o OUT' puts the pieces back into the whole strip. auto reads K and N as --shard does. "
                   "The output may hold {part}.", "K/N|auto", {}},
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
    const std::vector<OptionRow> video = videoRows();
    rows.insert(rows.end(), video.begin(), video.end());
    const std::vector<OptionRow> lineScan = lineScanRows();
    rows.insert(rows.end(), lineScan.begin(), lineScan.end());
    std::vector<QCommandLineOption> made;
    for (const OptionRow& row : rows)
        if (row.choice)
            made.emplace_back(row.choice->word, row.choice->helpText(), row.choice->valueName(),
                              row.choice->choices.front().name);
        else
            made.emplace_back(row.names, row.help, row.valueName, row.defaultValue);
    return made;
}
} // namespace

OptionTable::OptionTable()
{
    parser.setApplicationDescription(QStringLiteral(
        "Makes a slit-scan strip from each VIDEO: from every frame, a band of rows or columns, stacked in frame order."));
    for (const QCommandLineOption& option : options())
        parser.addOption(option);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("VIDEO"),
                                 QStringLiteral("Video files to convert (none with --camera). A folder of images, or "
                                                "images (%1) or a quoted glob of them given together, "
                                                "make one strip, each image a frame.")
                                     .arg(ImageSequence::kindNames(QStringLiteral(", "))),
                                 QStringLiteral("VIDEO..."));
    parser.setApplicationDescription(parser.applicationDescription() +
                                     QStringLiteral("\n\nvarnel-cli join PIECE... -o OUT [--times F] [--ruler] puts the "
                                                    "pieces that --part made back into the whole strip."));
}

std::optional<QString> OptionTable::helpOrVersion() const
{
    if (parser.isSet(QStringLiteral("help")) || parser.optionNames().contains(QStringLiteral("help-all")))
        return parser.helpText();
    if (parser.isSet(QStringLiteral("version")))
        return QStringLiteral("varnel-cli %1\n").arg(QStringLiteral(VARNEL_VERSION));
    return std::nullopt;
}

QString OptionTable::firstSet(const QStringList& names) const
{
    for (const QString& name : names)
        if (parser.isSet(name))
            return name;
    return QString();
}
