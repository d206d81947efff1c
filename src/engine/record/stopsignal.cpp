/*
 * Sets a flag under a mutex and wakes waiting threads; once set it stays set, so later waits
 * return true at once.
 */
#include "record/stopsignal.h"

void StopSignal::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopAsked = true;
    }
    changed.notify_all();
}

bool StopSignal::stopped() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return stopAsked;
}

bool StopSignal::waitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return stopAsked; });
}
