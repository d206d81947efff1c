#pragma once

#include "run/scanfield.h"

#include <vector>

// The fields of a scan (its band, frames, outputs, speed and zero, memory) as the front ends ask
// for them, in the order the command line's help lists them (see ScanField).
class ScanFields {
public:
    // Whole numbers the front ends take: at most a billion.
    static constexpr long long largestWholeNumber = 1'000'000'000;

    static const std::vector<ScanField>& rows();
    // The row of the command line's option `name`.
    static const ScanField& option(const QString& name);
    // The row of Python's keyword `name`; nothing when no row has it.
    static const ScanField* keyword(const QString& name);
    // The row named so among `rows`; nothing when none is.
    static const ScanField* find(const std::vector<ScanField>& rows, const QString& option);
};

// A row: the option, Python's keyword, the help, the value's name and the default.
ScanField scanField(const QString& option, const QString& keyword, const QString& help, const QString& valueName,
                    const QString& defaultText);
// A row of named choices: its option, help, value names and default are the choices'.
ScanField choiceField(const NamedChoices& choice, const QString& keyword);
