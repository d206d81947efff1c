#pragma once

#include "run/scanfield.h"

#include <vector>

// The fields of a slit-scan video as the front ends ask for them, in the order the command line's
// help lists them (see ScanField).
class VideoFields {
public:
    static const std::vector<ScanField>& rows();
    // The row of the command line's option `name`.
    static const ScanField& option(const QString& name);
};
