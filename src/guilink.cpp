/*
 * Carries closures from worker threads to the target's thread through a queue under one mutex; the
 * event posted with each closure only sets off a drain of that queue.
 */
#include "guilink.h"

#include <QMetaObject>

std::shared_ptr<GuiLink> GuiLink::create(QObject* target)
{
    return std::shared_ptr<GuiLink>(new GuiLink(target));
}

GuiLink::GuiLink(QObject* target) : target(target) {}

void GuiLink::enqueue(std::function<void()> work)
{
    pending.push_back(std::move(work));
    // Posting under the lock: cut() takes the same lock, so the target cannot be gone meanwhile.
    QMetaObject::invokeMethod(target, [self = shared_from_this()] { self->runPending(); }, Qt::QueuedConnection);
}

void GuiLink::runPending()
{
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (severed || pending.empty())
                return;
            work = std::move(pending.front());
            pending.pop_front();
        }
        // The lock is released first, so the work may itself post or cut the link without
        // deadlock.
        work();
    }
}

bool GuiLink::runAndWait(std::function<void()> work)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (severed)
        return false;
    // Tickets rise in queue order, so a finished ticket at or above this one means this work has
    // run. Never call this on the target's thread: the wait would block the event loop that runs
    // the work.
    const unsigned long long ticket = ++posted;
    enqueue([this, work = std::move(work), ticket] {
        work();
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = ticket;
        }
        done.notify_all();
    });
    done.wait(lock, [&] { return severed || finished >= ticket; });
    return finished >= ticket;
}

void GuiLink::post(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!severed)
        enqueue(std::move(work));
}

void GuiLink::cut()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        severed = true;
        pending.clear();
    }
    done.notify_all();
}

bool GuiLink::isCut() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return severed;
}
