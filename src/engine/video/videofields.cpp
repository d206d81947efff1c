/*
 * Describes the options of a slit-scan video in one table, built on first use, and finds a row by
 * its name. The mode, tail and audio rows take their words from VideoWords, which in turn reads
 * the limits of --max-delay back through option(). Those word lists must therefore not call rows()
 * while they are being built. Every row is marked as belonging to a video output.
 */
#include "video/videofields.h"

#include "run/scanfields.h"
#include "video/videowords.h"

#include <stdexcept>

namespace {
// A video's choice: Python's default is the command line's only where `keywordDefault`, else None
// (the choice the container or the file makes).
ScanField videoChoice(const NamedChoices& choice, const QString& keyword, bool keywordDefault)
{
    // choiceField() makes the row from the words; only the default and the output it belongs to
    // are set here.
    ScanField field = choiceField(choice, keyword);
    field.keywordHasDefault = keywordDefault;
    field.asks = OutputCombination::Output::Video;
    return field;
}
} // namespace

const std::vector<ScanField>& VideoFields::rows()
{
    using Output = OutputCombination::Output;
    // The codec words and the quality ranges in these help texts are plain text and not read from
    // VideoCodecInfo, so a change to its rows has to be repeated here.
    static const std::vector<ScanField> table{
        scanField("video", {},
                  "Make a slit-scan video rather than a strip, the size of the input's frames and at its frame "
                  "rate: .mp4, .mkv, .mov or .webm. With several inputs a pattern, as for --output.",
                  "OUT", {}).making(Output::Video),
        videoChoice(VideoWords::mode(), "mode", true),
        scanField("delay", "delay",
                  "With --video-mode displace: row (or column) y is shown floor(y*K) frames late, K a decimal; a "
                  "negative K counts y from the last row (column).",
                  "rows:K|columns:K", {}).making(Output::Video),
        scanField("time-map", "time_map",
                  "With --video-mode map: a picture read as grey and fitted to the frame; each pixel is shown "
                  "grey/255 * --max-delay frames late (rounded).",
                  "IMAGE", {}).making(Output::Video),
        scanField("max-delay", "max_delay",
                  "With --video-mode map: the delay of white, in frames.",
                  "N", {}).wholeNumber(0, VideoWords::largestMapDelay).making(Output::Video),
        videoChoice(VideoWords::tail(), "tail", false),
        scanField("codec", "codec",
                  "The video's codec: h264 (libx264, 4:2:0), ffv1 (lossless RGB, in .mkv) or vp9. Default: h264, "
                  "vp9 for .webm.",
                  "h264|ffv1|vp9", {}).making(Output::Video),
        scanField("crf", "crf",
                  "H.264 or VP9 quality, lower is better: 0 to 51 for H.264 (default 23), 0 to 63 for VP9 (default "
                  "31).",
                  "N", {}).making(Output::Video),
        scanField("preset", "preset",
                  "x264's speed against size: ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, "
                  "veryslow. Default: medium.",
                  "NAME", {}).making(Output::Video),
        videoChoice(VideoWords::audio(), "audio", false),
    };
    return table;
}

// `name` is given without its dashes, as in "max-delay". The reference stays valid, since the
// table is static.
const ScanField& VideoFields::option(const QString& name)
{
    if (const ScanField* row = ScanFields::find(rows(), name))
        return *row;
    // The names come from the code and not from the user, so an unknown one is a programming error
    // and not a message to show.
    throw std::logic_error("no video field --" + name.toStdString());
}
