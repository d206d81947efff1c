#pragma once

#include "run/bandsink.h"
#include "run/scan.h"

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class ArrayFeed;

// varnel.bands(): the bands of a scan as each frame is decoded, for a script that reads them as
// they come (a strip longer than memory, an analysis that streams). The job runs on a thread of
// its own and hands each band, cut as the strip would join it, into a short queue; the Python
// iterator takes them, waiting without the GIL. Dropping the iterator stops the job and joins it.
class BandStream : public BandSink {
public:
    // `progress(done, total)`, when not None, is called from next() at most ten times a second and
    // once at the end; `total` is None while it cannot be told.
    BandStream(ScanRequest request, std::shared_ptr<ArrayFeed> feed, pybind11::object progress);
    ~BandStream() override;
    BandStream(const BandStream&) = delete;
    BandStream& operator=(const BandStream&) = delete;

    // (frame, time, band): the frame's number, its time in seconds (NaN when unknown) and the
    // band, an array laid as it lies in the strip (RGB). Raises StopIteration at the end.
    pybind11::tuple next();
    // Stops the decoding and lets its bands go; next() then ends the iteration. Closing twice is
    // closing once.
    void close();

    void restart() override;
    void startBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin) override;
    bool finishBand(bool& joined) override;

private:
    struct Band {
        BandOrigin origin;
        cv::Mat rgb;
    };
    void stop();
    // Calls the script's progress with what the job last told, when it moved on.
    void tellProgress(bool atEnd);

    std::unique_ptr<Scan> job;
    std::shared_ptr<ArrayFeed> feed;
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Band> queue;
    bool ended = false;
    bool joined = false;    // the last band started had pixels
    long long handed = 0;   // bands given to Python
    long long skipping = 0; // bands of a second reading that were given already
    std::atomic<bool> executing{false}; // a thread is in next()
    double firstClock = -1;             // the first band's clock time, which later ones count from
    ScanResult result;
    bool closed = false;
    pybind11::object progress;
    ScanProgress latest;      // what the job last told, under `mutex`
    long long told = -1;          // the frames progress() was last called with
    bool toldEnd = false;         // and whether that was the end
    std::chrono::steady_clock::time_point lastTold;
    std::thread worker;
};
