#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

// At most one file run decodes at a time: a decoder and its threads take a core each, and a run
// started while another lets go of its file would only compete with it. A run waits here, on a
// condition, until the slot is free or the run itself is stopped.
class DecoderSlot {
public:
    // Takes the slot; false, without it, when `stopped` is raised first.
    bool acquire(const std::atomic<bool>& stopped);
    void release();
    // Wakes every waiting run to look at its stop flag again.
    void wakeAll();

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool busy = false;
};
