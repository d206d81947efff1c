#include "controllers/decoderslot.h"

bool DecoderSlot::acquire(const std::atomic<bool>& stopped)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return !busy || stopped; });
    if (stopped)
        return false;
    busy = true;
    return true;
}

void DecoderSlot::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        busy = false;
    }
    changed.notify_all();
}

void DecoderSlot::wakeAll()
{
    // Under the mutex: a run between checking its flag and waiting cannot miss this.
    std::lock_guard<std::mutex> lock(mutex);
    changed.notify_all();
}
