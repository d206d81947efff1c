#pragma once

#include "run/outputcombination.h"

#include <QString>

#include <optional>

struct NamedChoices;

// One thing a run may be asked, as every front end asks it: the command line's option, Python's
// keyword, the value's name and help, its default, the range a whole number may take, and the
// output asking for it makes (which the combination table checks). The command line's parser and
// help, Python's keywords, their defaults and their range errors, and the window's dialogs'
// limits are all read from these rows.
struct ScanField {
    QString option;         // the command line's long name ("memory-limit"); empty: none
    QString keyword;        // Python's ("memory_limit"); empty: none
    QString help;           // the command line's help
    QString valueName;      // "SIZE"; empty: a switch
    QString defaultText;    // the command line's default, as its help shows it; empty: none
    const NamedChoices* choice = nullptr; // a value of named choices: its names, help and default come from there
    bool keywordHasDefault = false; // Python's default is the command line's (else None: "as the command line does")
    bool whole = false;     // a whole number within [minimum, maximum]
    bool bounded = false;   // a number (whole or not) within [minimum, maximum]
    long long minimum = 0;
    long long maximum = 0;
    std::optional<OutputCombination::Output> asks; // what asking for it makes

    // The row's builders, so that a table reads as one line per field.
    ScanField& keywordDefault()
    {
        keywordHasDefault = true;
        return *this;
    }
    ScanField& wholeNumber(long long from, long long to)
    {
        whole = true;
        return within(from, to);
    }
    ScanField& within(long long from, long long to)
    {
        bounded = true;
        minimum = from;
        maximum = to;
        return *this;
    }
    // `text` is a whole number within the row's range.
    bool takesWhole(const QString& text, long long& value) const
    {
        bool ok = false;
        value = text.toLongLong(&ok);
        return ok && value >= minimum && value <= maximum;
    }
    ScanField& making(OutputCombination::Output output)
    {
        asks = output;
        return *this;
    }
};
