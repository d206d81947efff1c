/*
 * Decides whether the outputs asked for go together by matching bits: a row's `refuses` mask is
 * tested against the `traits` of the other outputs asked for. The table holds all the rules,
 * problem() returns the first clash it meets there, and allowed() asks problem() about a single
 * pair.
 */
#include "run/outputcombination.h"

#include <algorithm>

const std::vector<OutputCombination::Row>& OutputCombination::table()
{
    // In the order their conflicts are told; an output's conflicts with others, in the order of the
    // others here.
    static const std::vector<Row> rows{
        {Output::Video, NotAStrip | CutsRun, MakesStrip, "%2 is for a strip; %1 makes a video."},
        {Output::Speed, 0, OwnSlit | CutsRun | NotAStrip, "%1 takes one straight slit of a strip made whole: not with %2."},
        {Output::Zero, 0, CutsRun | NotAStrip, "%1 gives a strip race times: not with %2."},
        {Output::Snapshots, 0, CutsStrip | NotAStrip, "%1 writes the whole strip as it grows: not with %2."},
        {Output::Strip, MakesStrip, 0, ""},
        {Output::Slits, MakesStrip | ForWholeStrip | OwnSlit, 0, ""},
        {Output::Pieces, MakesStrip | CutsStrip | ForWholeStrip, 0, ""},
        {Output::BandTable, OneStripOnly, 0, ""},
        {Output::Ruler, MakesStrip | ForWholeStrip | OneStripOnly, 0, ""},
        {Output::Part, MakesStrip | CutsStrip | CutsRun, ForWholeStrip,
         "%2 is for the whole strip: give it to 'varnel-cli join' (or not with %1)."},
        {Output::TimedPieces, MakesStrip | CutsStrip, OneStripOnly,
         "%2 is for one strip, not %1 pieces (a PNG piece carries its own band times)."},
        {Output::Bands, NotAStrip, 0, ""},
    };
    return rows;
}

const OutputCombination::Row& OutputCombination::rowOf(Output output)
{
    const std::vector<Row>& rows = table();
    return *std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.output == output; });
}

// A clash need be written in one row only, since each asked row is tested against the others. For
// Video with Speed, Video refuses 1 and Speed's traits are 0, so that row passes; Speed then
// refuses 32 + 8 + 16 = 56, which meets Video's 24, and Speed's message is given.
Failure OutputCombination::problem(const std::vector<Output>& asked, const Words& wordOf)
{
    const auto isAsked = [&](Output output) { return std::find(asked.begin(), asked.end(), output) != asked.end(); };
    for (const Row& row : table()) {
        if (!isAsked(row.output) || row.refuses == 0)
            continue;
        // The other outputs in the table's order, so that the message is the same whatever the
        // order they were asked in.
        for (const Row& other : table())
            if (other.output != row.output && isAsked(other.output) && (other.traits & row.refuses))
                return Failure(QString::fromLatin1(row.refusal).arg(wordOf(row.output), wordOf(other.output)));
    }
    return Failure::none();
}

bool OutputCombination::allowed(Output one, Output other)
{
    // Only whether there is a conflict matters here, so the words can be empty. An output paired
    // with itself is allowed, as a row is not tested against itself.
    return !problem({one, other}, [](Output) { return QString(); });
}
