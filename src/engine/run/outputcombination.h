#pragma once

#include "store/failure.h"

#include <QString>

#include <functional>
#include <vector>

// What a run may be asked to make besides the frames it reads, and which of them go together.
// Each output says what it is (a strip, pieces of one, something other than a strip) and what it
// cannot live with; the combination is checked once, here, for every front end, with one message
// per conflict.
class OutputCombination {
public:
    enum class Output {
        Strip,     // the strip, written whole or streamed
        Slits,     // further strips, each of a slit of its own
        Pieces,    // the strip cut into pieces of so many bands
        TimedPieces, // a recording cut into pieces of so much time
        Ruler,     // a time scale beside the strip
        BandTable, // the band table written beside the strip
        Part,      // one part of the strip, for a join
        Snapshots, // the strip so far, written every so often
        Video,     // a slit-scan video rather than a strip
        Bands,     // the bands handed on one by one (a script's iterator)
        Speed,     // bands as thick as the subject moved
        Zero,      // race times from a moment of the file
    };
    // The output's word in a front end's messages ("--snapshot", "snapshot").
    using Words = std::function<QString(Output)>;

    // The first conflict among `asked`, in the table's order, in the front end's words; none when
    // they all go together.
    static Failure problem(const std::vector<Output>& asked, const Words& wordOf);
    // Whether `one` and `other` go together.
    static bool allowed(Output one, Output other);

private:
    enum Trait : unsigned {
        MakesStrip = 1,      // it is, or is part of, a strip
        ForWholeStrip = 2,   // it needs the whole strip, which join puts together from parts
        CutsStrip = 4,       // the strip goes to more than one file
        CutsRun = 8,         // only some of the frames are read
        NotAStrip = 16,      // the bands go elsewhere than a strip
        OwnSlit = 32,        // it gives a slit of its own
        OneStripOnly = 64,   // it carries the times of one strip
    };
    struct Row {
        Output output;
        unsigned traits;    // what it is
        unsigned refuses;   // the traits it cannot live with
        const char* refusal; // %1: its word, %2: the other's
    };
    static const std::vector<Row>& table();
    static const Row& rowOf(Output output);
};
