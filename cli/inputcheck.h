#pragma once

#include "clioptions.h"

#include <QString>

// What is looked at in every input before a batch decodes any: said before hours of work, not after.
class InputCheck {
public:
    // The usage message when a keyframe of a moving --position lies outside a file's frame, or
    // --memory-limit, shared by `workerCount` files at once (`memoryPerFile` each), cannot hold one
    // band of it; empty when every input takes the band.
    static QString bandProblem(const CliOptions& options, long long memoryPerFile, int workerCount);
};
