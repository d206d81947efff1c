/*
 * Runs work on a worker thread and relays its progress to Python from the calling thread. The
 * worker overwrites one snapshot under a mutex; the caller copies it after each wait, so snapshots
 * in between are skipped. A pending signal or an exception from the callback sets the stop flag,
 * joins the worker and then propagates. The caller must hold the GIL on entry.
 */
#include "scanrunner.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace py = pybind11;

py::object ScanRunner::progressTotal(const ScanProgress& now, bool ended)
{
    // At the end every frame is counted: the total is what was done.
    if (ended)
        return py::cast(now.framesUsed);
    // Scales the count by the share done: 50 frames at a fraction of 0.25 give 200.
    return now.fraction > 0 ? py::cast(std::llround(now.framesUsed / now.fraction)) : py::object(py::none());
}

ScanResult ScanRunner::run(Scan& job, const py::object& progress)
{
    ScanResult result;
    drive([&](const std::atomic<bool>& cancel, const std::function<void(const ScanProgress&)>& told) {
        result = job.run(cancel, told);
    }, progress);
    return result;
}

void ScanRunner::drive(const Work& work, const py::object& progress)
{
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    ScanProgress latest;
    std::thread worker([&] {
        work(cancel, [&](const ScanProgress& now) {
            std::lock_guard<std::mutex> lock(mutex);
            latest = now;
        });
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    });
    // The worker uses this function's locals, so it must be joined on the way out; holding the GIL
    // meanwhile would stall other Python threads.
    const auto finish = [&] {
        py::gil_scoped_release released;
        worker.join();
    };
    // Differs from a first count of 0, so that one is reported too.
    long long told = -1;
    bool toldEnd = false;
    for (;;) {
        bool ended = false;
        ScanProgress now;
        {
            py::gil_scoped_release released;
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; });
            ended = done;
            now = latest;
        }
        if (PyErr_CheckSignals() != 0) {
            cancel = true; // the job ends at its next frame; nothing of it runs on
            finish();
            throw py::error_already_set();
        }
        // Told when it moved on, and once more at the end.
        if (!progress.is_none() && (now.framesUsed != told || (ended && !toldEnd))) {
            told = now.framesUsed;
            toldEnd = ended;
            const py::object total = progressTotal(now, ended);
            try {
                progress(now.framesUsed, total);
            } catch (...) {
                cancel = true;
                finish();
                throw;
            }
        }
        if (ended)
            break;
    }
    finish();
}
