/*
 * Builds the one table of scan options that the front ends read, and looks its rows up by
 * command-line option or by Python keyword. scanField and choiceField start a row from its texts,
 * and the ScanField builders chained after them add the Python default, the range and the output
 * asked for. bandRows and outputRows each give part of the rows, which ScanFields::rows joins on
 * its first call. The table does not change after that, so the pointers and references the lookups
 * take from it stay good until the program exits.
 */
#include "run/scanfields.h"

#include "run/scanwords.h"

#include <stdexcept>

// Sets the texts alone: until a builder is chained on, the row has no range, makes no output and
// leaves Python's default at None. An empty keyword keeps the option out of Python. The builders
// return a reference to this temporary row, which lasts just long enough to be copied into the
// list it is written in.
ScanField scanField(const QString& option, const QString& keyword, const QString& help, const QString& valueName,
                    const QString& defaultText)
{
    ScanField field;
    field.option = option;
    field.keyword = keyword;
    field.help = help;
    field.valueName = valueName;
    field.defaultText = defaultText;
    return field;
}

// The first choice is the default, so reordering a set of choices changes what a run does when
// nothing is asked. The set must hold at least one choice, as front() on an empty one is
// undefined.
ScanField choiceField(const NamedChoices& choice, const QString& keyword)
{
    ScanField field;
    field.option = choice.word;
    field.keyword = keyword;
    field.help = choice.helpText();
    field.valueName = choice.valueName();
    field.defaultText = choice.choices.front().name;
    // Only the address is kept, so the choices must outlive every copy of the row; a temporary set
    // would leave it dangling.
    field.choice = &choice;
    return field;
}

namespace {
using Output = OutputCombination::Output;

// The band and the frames taken.
std::vector<ScanField> bandRows()
{
    // The order here is the order of the help. A range is checked through takesWhole: for width,
    // "1" passes while "0" and "2.5" fail. The angle uses within alone, so it is bounded by -360
    // and 360 without being marked whole. The keywords of --from and --to are start and stop,
    // because from is a reserved word in Python. Those two have no default text, so Python gets
    // None for them.
    return {
        choiceField(ScanWords::direction(), "direction").keywordDefault(),
        scanField("position", "position",
                  "First row or column of the band, from 0, or center (the band's middle on the frame's middle; "
                  "where they cannot meet exactly, the band sits half a pixel higher or further left). A slit that "
                  "moves: A:B goes from A at the first frame taken to B at the last; 0@0s,540@10s,100@20s goes "
                  "through each position at its time (or frame: 540@300f). With --angle: the line's distance from "
                  "the centre, below 0 too. Default: 0.",
                  "N|center|A:B|P@T,...", "0").keywordDefault(),
        choiceField(ScanWords::band(), "band").keywordDefault(),
        scanField("angle", "angle",
                  "A slit at an angle: the band is sampled along a straight line through the frame at DEG degrees "
                  "counter-clockwise from the horizontal (bilinear, one line per --width), --position pixels from "
                  "the centre; laid out as --direction says. 0 is the centred rows, 90 the centred columns.",
                  "DEG", {}).within(-360, 360),
        scanField("slit", {},
                  "Several strips from one decoding: give --slit once for each, as DIRECTION:POSITION[:WIDTH] "
                  "(rows:center, columns:640:4), in place of --direction, --position and --width. The output holds "
                  "{slit}, the slit as written with - for : (beach-rows-center.png). Default output: "
                  "{name}-{slit}.png.",
                  "DIRECTION:POSITION[:WIDTH]", {}).making(Output::Slits),
        choiceField(ScanWords::order(), "order").keywordDefault(),
        scanField("width", "width",
                  "Thickness of the band. Default: 1.",
                  "N", "1").keywordDefault().wholeNumber(1, ScanFields::largestWholeNumber),
        choiceField(ScanWords::side(), "side").keywordDefault(),
        scanField("from", "start",
                  "First frame taken: a frame number with f (300f), seconds (12.5 or 12.5s) or [hh:]mm:ss[.fff] (the "
                  "first frame at or after that time).",
                  "A", {}),
        scanField("to", "stop",
                  "Last frame taken, written as for --from (40f takes frame 40; for a time: the last frame before it).",
                  "B", {}),
        scanField("step", "step",
                  "Take every Nth frame from the first one taken. Default: 1.",
                  "N", "1").keywordDefault().wholeNumber(1, ScanFields::largestWholeNumber),
    };
}

// What the run makes besides the strip, its speed and zero, and its memory.
std::vector<ScanField> outputRows()
{
    // Rows that ask for the same output share its mark: the three snapshot rows all carry
    // Snapshots, and speed and speed-log both carry Speed. max-length and memory-limit carry none,
    // since they shape the strip or its storage and add no output to check in combination. No row
    // here calls keywordDefault, so those with a keyword default to None in Python, even where the
    // help tells a default in words.
    return {
        scanField("times", {},
                  "Also write each band's frame and time as CSV (band,frame,time; bands in strip order, times in "
                  "seconds). With several videos a pattern holding {name}, as for --output.",
                  "file.csv", {}).making(Output::BandTable),
        scanField("ruler", {},
                  "Write the strip with a labelled time scale along its time axis.",
                  {}, {}).making(Output::Ruler),
        scanField("split", {},
                  "Write the strip in consecutive pieces of at most N bands each, named after the output with -0001, "
                  "-0002, ... before its extension.",
                  "N", {}).wholeNumber(1, ScanFields::largestWholeNumber).making(Output::Pieces),
        scanField("max-length", {},
                  "Choose the step so that the whole strip has at most N bands (an automatic --step).",
                  "N", {}).wholeNumber(1, ScanFields::largestWholeNumber),
        scanField("memory-limit", "memory_limit",
                  "Memory the strips may take (512M, 2G, ...); past it their older parts go to a scratch file "
                  "in the cache folder. Default: a quarter of the memory.",
                  "SIZE", {}),
        scanField("part", {},
                  "Make part K of N (K from 0) of one video's (or folder of images') strip: the frames taken cut "
                  "into N runs of nearly equal length. The piece (PNG or TIFF) records which part of which input it is; 'varnel-cli join "
                  "PIECE... -o OUT' puts the pieces back into the whole strip. auto reads K and N as --shard does. "
                  "The output may hold {part}.",
                  "K/N|auto", {}).making(Output::Part),
        scanField("speed", "speed",
                  "Make each band as thick as the subject moved across the slit since the frame before, so that it "
                  "keeps its proportions at any speed and adds nothing while it stands still: auto measures the "
                  "motion from the frames; FILE.csv takes it from a table (time,pixels_per_frame: seconds from the "
                  "first frame, pixels moved since the frame before, positive leftwards for columns, upwards for "
                  "rows).",
                  "auto|FILE.csv", {}).making(Output::Speed),
        scanField("zero", "zero",
                  "Race time: times (the CSV, the PNG's table, --ruler) count from the start signal, negative "
                  "before it: audio finds it in the sound (the first sharp onset above the track's noise, to the "
                  "sample, and says where), audio:FROM-TO only between those times of the file (audio:2-3, "
                  "audio:1:30-), past other sounds before it; or a time of the file, in seconds or "
                  "[hh:]mm:ss[.fff].",
                  "audio[:FROM-TO]|TIME", {}).making(Output::Zero),
        scanField("snapshot", "snapshot",
                  "While the strip is made (from videos or --camera), also write it as it stands to FILE every "
                  "--snapshot-every, each replacing the one before all at once, so that a web server never "
                  "serves half a file; the format from the extension. With several videos a pattern holding "
                  "{name}.",
                  "FILE", {}).making(Output::Snapshots),
        scanField("snapshot-every", "snapshot_every",
                  "With --snapshot: how often (30s, 5m, 1h). Default: 1m.",
                  "T", {}).making(Output::Snapshots),
        scanField("snapshot-length", "snapshot_length",
                  "With --snapshot: only the latest N bands. Default: the whole strip.",
                  "N", {}).wholeNumber(1, ScanFields::largestWholeNumber).making(Output::Snapshots),
        scanField("speed-log", "speed_log",
                  "With --speed: also write the motion each frame was given as CSV "
                  "(time,pixels_per_frame,confidence), which --speed reads back. With several videos a pattern "
                  "holding {name}.",
                  "FILE.csv", {}).making(Output::Speed),
    };
}
} // namespace

const std::vector<ScanField>& ScanFields::rows()
{
    // Built on the first call, and by one thread even if several arrive together, as the language
    // guarantees for a local static. Being const, the vector never reallocates, which is what
    // keeps addresses of its rows valid.
    static const std::vector<ScanField> table = [] {
        std::vector<ScanField> all = bandRows();
        const std::vector<ScanField> outputs = outputRows();
        // The band's rows must come first and these after them, as the help lists rows in table
        // order.
        all.insert(all.end(), outputs.begin(), outputs.end());
        return all;
    }();
    return table;
}

// Compares exactly, case included, with the name given without its dashes: "memory-limit", not
// "--memory-limit". The first match wins if a name occurs twice. The result points into the
// caller's vector, so it must not be used after that vector is changed or destroyed.
const ScanField* ScanFields::find(const std::vector<ScanField>& rows, const QString& option)
{
    for (const ScanField& row : rows)
        if (row.option == option)
            return &row;
    return nullptr;
}

// Meant for names known to be in the table: a miss counts as a programming error and throws, so
// callers need no null test. For a name that may be unknown, call find with rows() instead.
const ScanField& ScanFields::option(const QString& name)
{
    if (const ScanField* row = find(rows(), name))
        return *row;
    throw std::logic_error("no scan field --" + name.toStdString());
}

// Matches Python's spelling, which can differ from the option's: "memory_limit" finds the row of
// --memory-limit, and "start" that of --from. The name must not be empty, because rows without a
// keyword hold an empty one and the first of them, slit, would match.
const ScanField* ScanFields::keyword(const QString& name)
{
    for (const ScanField& row : rows())
        if (row.keyword == name)
            return &row;
    return nullptr;
}
