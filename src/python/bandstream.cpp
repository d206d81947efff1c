#include "bandstream.h"

#include "arrayfeed.h"
#include "band/bandcut.h"
#include "pythonerrors.h"
#include "scanrunner.h"

#include <QScopeGuard>

#include <opencv2/imgproc.hpp>
#include <pybind11/numpy.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace py = pybind11;

namespace {
// Bands waiting for the script: enough to keep the decoder busy, few enough to stay small.
constexpr std::size_t queueLength = 16;
} // namespace

BandStream::BandStream(ScanRequest request, std::shared_ptr<ArrayFeed> givenFeed, py::object progress)
    : feed(std::move(givenFeed)), progress(std::move(progress))
{
    request.bands = this;
    job = std::make_unique<Scan>(std::move(request));
    worker = std::thread([this] {
        ScanResult made = job->run(cancel, [this](const ScanProgress& now) {
            std::lock_guard<std::mutex> lock(mutex);
            latest = now;
        });
        std::lock_guard<std::mutex> lock(mutex);
        result = std::move(made);
        ended = true;
        changed.notify_all();
    });
}

BandStream::~BandStream()
{
    stop();
}

void BandStream::stop()
{
    if (!worker.joinable())
        return;
    cancel = true;
    changed.notify_all();
    // A feed of frames takes the GIL on the job's thread: let it, while the job ends.
    py::gil_scoped_release released;
    worker.join();
}

void BandStream::close()
{
    stop();
    std::lock_guard<std::mutex> lock(mutex);
    queue.clear();
    closed = true;
}

void BandStream::tellProgress(bool atEnd)
{
    if (progress.is_none())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!atEnd && now - lastTold < std::chrono::milliseconds(100))
        return;
    ScanProgress seen;
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen = latest;
    }
    if (seen.framesUsed == told && (!atEnd || toldEnd))
        return;
    told = seen.framesUsed;
    toldEnd = atEnd;
    lastTold = now;
    progress(seen.framesUsed, ScanRunner::progressTotal(seen, atEnd));
}

void BandStream::restart()
{
    // The file is read again from its start: the bands already given come again, and are passed over.
    std::lock_guard<std::mutex> lock(mutex);
    skipping = handed + static_cast<long long>(queue.size());
}

void BandStream::startBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    cv::Mat band;
    int thickness = 0;
    joined = cutBand(frame, slice, band, thickness);
    if (!joined)
        return;
    Band cut{origin, cv::Mat()};
    if (frame.bandOrderIsRgb())
        band.copyTo(cut.rgb); // a copy: the frame is the decoder's again once the band is handed on
    else
        cv::cvtColor(band, cut.rgb, cv::COLOR_BGR2RGB);
    std::unique_lock<std::mutex> lock(mutex);
    if (skipping > 0) {
        --skipping;
        return;
    }
    changed.wait(lock, [&] { return queue.size() < queueLength || cancel; });
    queue.push_back(std::move(cut));
    changed.notify_all();
}

bool BandStream::finishBand(bool& bandJoined)
{
    bandJoined = joined;
    return !cancel;
}

py::tuple BandStream::next()
{
    // One iterator is one generator: a second thread in it at once is told so, as Python's own
    // generators tell it.
    if (executing.exchange(true))
        throw py::value_error("generator already executing");
    const auto leaving = qScopeGuard([this] { executing = false; });
    if (closed)
        throw py::stop_iteration();
    for (;;) {
        bool haveBand = false;
        Band band;
        bool finished = false;
        {
            py::gil_scoped_release released;
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return !queue.empty() || ended; });
            if (!queue.empty()) {
                band = std::move(queue.front());
                queue.pop_front();
                ++handed;
                haveBand = true;
                changed.notify_all();
            } else {
                finished = ended;
            }
        }
        if (PyErr_CheckSignals() != 0) {
            stop();
            throw py::error_already_set();
        }
        if (haveBand || finished) {
            try {
                tellProgress(finished);
            } catch (...) {
                close(); // the script's progress raised: nothing of the scan runs on
                throw;
            }
        }
        if (haveBand) {
            py::array_t<std::uint8_t> pixels({static_cast<py::ssize_t>(band.rgb.rows),
                                              static_cast<py::ssize_t>(band.rgb.cols), static_cast<py::ssize_t>(3)});
            for (int y = 0; y < band.rgb.rows; ++y)
                std::memcpy(pixels.mutable_data(y), band.rgb.ptr(y), static_cast<size_t>(band.rgb.cols) * 3);
            // Clock times (photographs) are seconds from the first frame, as scan()'s table has them.
            if (band.origin.clock && band.origin.seconds >= 0 && firstClock < 0)
                firstClock = band.origin.seconds;
            const double time = band.origin.seconds < 0 ? std::numeric_limits<double>::quiet_NaN()
                                : band.origin.clock    ? band.origin.seconds - firstClock
                                : feed                 ? band.origin.seconds - feed->timesOffset()
                                                       : band.origin.seconds;
            return py::make_tuple(band.origin.frame, time, pixels);
        }
        if (finished) {
            stop();
            if (feed)
                feed->raiseFailure();
            if (result.error)
                PythonErrors::raise(result.error.message());
            throw py::stop_iteration();
        }
    }
}
