#pragma once

#include "run/scan.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <functional>

// Runs a Scan for a Python caller: the job decodes on a thread of its own while the calling
// thread waits without the GIL, so other Python threads run meanwhile. Every tenth of a second
// the calling thread takes the GIL back to look for Ctrl-C (KeyboardInterrupt stops the job, joins
// it and is raised) and to call `progress(done, total)`, at most ten times a second; `total` is
// None while it cannot be told.
class ScanRunner {
public:
    static ScanResult run(Scan& job, const pybind11::object& progress);
    // The same for any run that takes a stop flag and a progress call (a slit-scan video).
    using Work = std::function<void(const std::atomic<bool>& cancel,
                                    const std::function<void(const ScanProgress&)>& progress)>;
    static void drive(const Work& work, const pybind11::object& progress);
    // The `total` progress() is told with `now`: None while it cannot be told, what was done at the end.
    static pybind11::object progressTotal(const ScanProgress& now, bool ended);
};
