/*
 * Passes camera frames between two threads through a bounded queue under one mutex: when it is
 * full the new frame is dropped, and the receiver can wait with a time limit or be woken.
 */
#include "record/framequeue.h"

#include <utility>

long FrameQueue::tryPut(FrameRecord record)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (records.size() >= capacity)
            return static_cast<long>(records.size());
        records.push_back(std::move(record));
    }
    // Notified after the lock is released, so that the woken thread need not wait for it.
    arrived.notify_one();
    return -1;
}

bool FrameQueue::waitGet(FrameRecord& record, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait_for(lock, timeout, [this] { return !records.empty() || woken; });
    // A wake() sent before the wait began is remembered in `woken` and ends one wait; a record
    // already there is still taken.
    woken = false;
    if (records.empty())
        return false;
    record = std::move(records.front());
    records.pop_front();
    return true;
}

void FrameQueue::wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        woken = true;
    }
    arrived.notify_all();
}

bool FrameQueue::tryGet(FrameRecord& record)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (records.empty())
        return false;
    record = std::move(records.front());
    records.pop_front();
    return true;
}

bool FrameQueue::empty() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return records.empty();
}

std::size_t FrameQueue::size() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return records.size();
}

void FrameQueue::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    records.clear();
}
