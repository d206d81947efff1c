/*
 * Makes and encodes output frames on a worker thread, one at a time. startBand() takes the pixels
 * and raises `queued`; work() makes the frame and lowers it; finishBand() waits for that. The two
 * calls have to alternate, as the wait is what hands the pixels, `failure` and the per-frame lists
 * back to the caller. The first frame opens the encoder and starts the thread, and finish() and
 * discard() join it before touching what it uses.
 */
#include "video/slitvideosink.h"

#include "band/bandcut.h"
#include "store/joinfailure.h"
#include "time/clocktext.h"
#include "video/delayedframes.h"
#include "video/scanwindow.h"

#include <opencv2/imgproc.hpp>

#include <cstdio>

SlitVideoSink::SlitVideoSink(const SlitVideoSettings& settings, std::optional<DelayMap> delays, QString output,
                             cv::Size frame, double frameRate, SoundSource sound)
    : settings(settings), delays(std::move(delays)), output(std::move(output)), frameSize(frame),
      frameRate(frameRate > 0 ? frameRate : 25), sound(std::move(sound))
{
}

SlitVideoSink::~SlitVideoSink()
{
    stopWorking();
}

void SlitVideoSink::stopWorking()
{
    // With no thread running there is nothing to join, so this may be called again, as the
    // destructor does after finish().
    if (!worker.joinable())
        return;
    {
        // Set under the lock: otherwise the worker could test its condition, miss the notification
        // and sleep on, and join() would wait forever.
        std::lock_guard<std::mutex> lock(handOff);
        quitting = true;
    }
    handOffChanged.notify_all();
    worker.join();
    // Lowered again, or a thread started after restart() would end as soon as it had no frame.
    quitting = false;
}

void SlitVideoSink::work()
{
    std::unique_lock<std::mutex> lock(handOff);
    for (;;) {
        handOffChanged.wait(lock, [this] { return queued || quitting; });
        // A frame still queued when `quitting` is raised is made first; the thread ends on the
        // next round.
        if (!queued)
            return;
        lock.unlock();
        Failure failed;
        // An exception that left the thread's function would end the whole program, so it becomes
        // a Failure.
        try {
            makeFrame();
        } catch (const std::exception& error) {
            // A scratch file that is full, memory that ran out.
            failed = Failure(JoinFailure::of(error).reason);
        }
        lock.lock();
        // writeFrame() may have set a reason already; the first one is kept.
        if (!failure)
            failure = failed;
        queued = false;
        handOffChanged.notify_all();
    }
}

void SlitVideoSink::restart()
{
    // discard() leaves `failure` standing so that error() can still tell it; a fresh start needs
    // it cleared.
    discard();
    failure = Failure::none();
}

void SlitVideoSink::discard()
{
    stopWorking();
    encoder.discard();
    window.reset();
    delayed.reset();
    started = false;
    inputs.clear();
    shown.clear();
    shownSeconds.clear();
}

bool SlitVideoSink::start(const BandOrigin& first, const SliceSettings& slice)
{
    // Made at the first frame, since direction and side come with its slice. Which of the two is
    // set decides the path through takePixels() and makeFrame().
    try {
        if (delays)
            delayed = std::make_unique<DelayedFrames>(*delays, frameSize, settings.memoryBudget, settings.scratchFolder);
        else
            window = std::make_unique<ScanWindow>(frameSize, slice.direction, slice.side);
    } catch (const std::exception& error) {
        failure = Failure(JoinFailure::of(error).reason);
        return false;
    }
    SoundSource from = sound;
    // The sound starts where the first frame taken does; a negative time counts as 0.
    from.startSeconds = first.seconds > 0 ? first.seconds : 0;
    if (Failure unopened = encoder.open(output, frameSize, frameRate, settings, from)) {
        failure = unopened;
        return false;
    }
    started = true;
    worker = std::thread([this] { work(); });
    return true;
}

void SlitVideoSink::startBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    // Cleared before the early returns, so that finishBand() reports no band joined after them.
    bandJoined = false;
    if (failure)
        return;
    if (!started && !start(origin, slice))
        return;
    try {
        takePixels(frame, slice);
    } catch (const std::exception& error) {
        // A frame that cannot be converted.
        failure = Failure(JoinFailure::of(error).reason);
        return;
    }
    // Added before the frame is queued, because writeFrame() reads its time from the worker
    // thread.
    inputs.push_back(origin);
    {
        std::lock_guard<std::mutex> lock(handOff);
        queued = true;
    }
    handOffChanged.notify_all();
}

bool SlitVideoSink::finishBand(bool& joined)
{
    std::unique_lock<std::mutex> lock(handOff);
    handOffChanged.wait(lock, [this] { return !queued; });
    joined = bandJoined;
    return !failure;
}

// When neither colour order nor size has to change, `whole` refers to the pixels band() returned
// without copying them, so they have to stay valid until finishBand() returns.
const cv::Mat& SlitVideoSink::wholeFrame(BandSource& frame)
{
    const cv::Size size = frame.size();
    cv::Mat pixels = frame.band(0, 0, size.height);
    if (!frame.bandOrderIsRgb()) {
        cv::cvtColor(pixels, whole, cv::COLOR_BGR2RGB);
        pixels = whole;
    }
    // A frame of another size than the first (a stream that changes size) is fitted to it.
    if (size != frameSize)
        cv::resize(pixels, whole, frameSize, 0, 0, cv::INTER_AREA);
    else if (pixels.data != whole.data)
        whole = pixels;
    return whole;
}

void SlitVideoSink::takePixels(BandSource& frame, const SliceSettings& slice)
{
    if (delayed) {
        taken = wholeFrame(frame);
        bandJoined = true;
        return;
    }
    bandJoined = cutBand(frame, slice, taken, takenThickness);
    if (bandJoined && !frame.bandOrderIsRgb())
        cv::cvtColor(taken, taken, cv::COLOR_BGR2RGB);
    // An empty `taken` tells makeFrame() to leave the window as it is; a frame is still written,
    // so output and input numbers stay in step.
    if (!bandJoined)
        taken.release();
}

void SlitVideoSink::makeFrame()
{
    // Read before add(), so it is this frame's own number, counted from 0.
    const long long t = delayed ? delayed->framesTaken() : static_cast<long long>(shown.size());
    if (delayed) {
        delayed->add(taken, composed);
        writeFrame(composed, delayed->inputsShown(t));
        return;
    }
    if (!taken.empty())
        window->add(taken, takenThickness, t);
    writeFrame(window->picture(), window->framesShown());
}

bool SlitVideoSink::writeFrame(const cv::Mat& frame, std::pair<long long, long long> shownInputs)
{
    // Each frame keeps the time of the input frame it was made at (a variable rate stays so, and
    // the sound with it); the tail goes on at the frame rate.
    const size_t t = shown.size();
    // Inputs at 12.0 and 12.5 s give output times 0 and 0.5 s. A tail frame has no input of its
    // own: at 25 frames per second the next one comes at 0.54 s.
    const bool timed = inputTimes && t < inputs.size() && inputs[t].seconds >= 0 && inputs.front().seconds >= 0;
    const double seconds = timed ? inputs[t].seconds - inputs.front().seconds
                           : shownSeconds.empty() ? 0
                                                  : shownSeconds.back() + 1 / frameRate;
    if (Failure unwritten = encoder.write(frame, seconds)) {
        failure = unwritten;
        return false;
    }
    // Both lists grow only after a successful write, so their size is the next frame's number.
    shown.push_back(shownInputs);
    shownSeconds.push_back(seconds);
    return true;
}

Failure SlitVideoSink::finish(bool replaceExisting, const std::function<void()>& committed, const std::atomic<bool>& cancel,
                           const std::function<void(long long, long long)>& tailDone)
{
    // Once the thread is joined, the tail can be made here without the lock.
    stopWorking();
    if (!failure && !started)
        failure = Failure(QStringLiteral("no frame could be read"));
    const long long tail = delayed && settings.keepTail ? delayed->tailLength() : 0;
    try {
        for (long long k = 0; k < tail && !failure && !cancel; ++k) {
            delayed->addTail(k, composed);
            if (writeFrame(composed, delayed->inputsShown(delayed->framesTaken() + k)) && tailDone)
                tailDone(k + 1, tail);
        }
    } catch (const std::exception& error) {
        failure = Failure(JoinFailure::of(error).reason);
    }
    // A cancel becomes a failure, so that the encoder is discarded instead of finished.
    if (cancel && !failure)
        failure = Failure(QStringLiteral("interrupted"));
    // The last frame lasts one frame period: starting at 0.36 s at 25 frames per second, it ends
    // at 0.40 s.
    const double soundSeconds = shownSeconds.empty() ? 0 : shownSeconds.back() + 1 / frameRate;
    if (!failure)
        failure = encoder.finish(soundSeconds, replaceExisting, committed);
    if (failure)
        encoder.discard();
    return failure;
}

std::string SlitVideoSink::timesCsv() const
{
    std::string text = "frame,time,first_input_frame,last_input_frame\n";
    char line[96];
    for (size_t t = 0; t < shown.size(); ++t) {
        // Turns an index into `inputs` into the frame's number in the file: with a step of 2 from
        // frame 0, index 3 is frame 6. An index of -1, for a window still empty, stays -1.
        const auto frameNumber = [&](long long index) {
            return index < 0 ? -1LL : inputs[static_cast<size_t>(index)].frame;
        };
        std::snprintf(line, sizeof line, "%zu,%s,%lld,%lld\n", t, decimalText(shownSeconds[t], 6).c_str(),
                      frameNumber(shown[t].first), frameNumber(shown[t].second));
        text += line;
    }
    return text;
}
