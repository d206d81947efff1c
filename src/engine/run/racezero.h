#pragma once

#include "run/scanwords.h"

#include <QString>

#include <atomic>
#include <optional>

// A run's race-time zero settled for one file: the time of it that was given, or its start signal
// found in its sound.
struct RaceZero {
    std::optional<double> seconds; // nothing: no zero asked, or none found (`error` then says why)
    QString error;   // the signal could not be found: the run is not to go on
    QString found;   // where the signal was found, for the user; empty when none was looked for
    QString warning; // a zero given past the end of the file: taken, and said

    // `cancel` ends a search early (nothing is found, and nothing said).
    static RaceZero settle(const ScanWords::Zero& zero, const QString& path, const std::atomic<bool>* cancel);
};
