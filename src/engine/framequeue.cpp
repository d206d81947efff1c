/*
 * Passes frame records between threads under one mutex, without waiting for room or data. A full
 * queue refuses the new record and keeps the old ones; empty() and size() may be outdated once
 * they return.
 */
#include "framequeue.h"

#include <utility>

long FrameQueue::tryPut(FrameRecord record)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (records.size() >= capacity)
        return static_cast<long>(records.size());
    records.push_back(std::move(record));
    return -1;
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
