/*
 * Carries closures from worker threads to the thread of a target object. Work is queued under a
 * mutex and an eventfd write wakes the target's notifier, which drains the queue in order. Work
 * that is waited for gets a rising ticket, and a waiter sleeps until that ticket is reached or the
 * link is cut.
 */
#include "controllers/guilink.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>

#include <cstdint>
#include <unistd.h>

std::shared_ptr<GuiLink> GuiLink::create(QObject* target)
{
    std::shared_ptr<GuiLink> link(new GuiLink);
    // The notifier belongs to the target, so it goes away with it, on its thread.
    auto* notifier = new QSocketNotifier(link->wakeFd, QSocketNotifier::Read, target);
    // A weak pointer, so the connection does not keep the link alive; the lock holds it for the
    // whole drain.
    QObject::connect(notifier, &QSocketNotifier::activated, target, [weak = std::weak_ptr<GuiLink>(link)] {
        if (const auto self = weak.lock())
            self->runPending();
    });
    return link;
}

GuiLink::GuiLink() : wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (wakeFd < 0)
        qFatal("GuiLink: no eventfd");
}

GuiLink::~GuiLink()
{
    ::close(wakeFd);
}

// The caller must hold `mutex`.
void GuiLink::enqueue(std::function<void()> work)
{
    pending.push_back(std::move(work));
    const std::uint64_t one = 1;
    // Cannot fail short of the counter's 2^64 limit; a wake-up already pending serves as well.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
}

void GuiLink::runPending()
{
    std::uint64_t wakes = 0;
    [[maybe_unused]] const ssize_t read = ::read(wakeFd, &wakes, sizeof wakes); // rearm
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (severed || pending.empty())
                return;
            work = std::move(pending.front());
            pending.pop_front();
        }
        // Run with the mutex released, so the work may itself post to or cut this link.
        work();
    }
}

bool GuiLink::runAndWait(std::function<void()> work)
{
    return finish(begin(std::move(work)));
}

unsigned long long GuiLink::begin(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (severed)
        return 0;
    // Numbered and queued under one lock, so tickets finish in queue order: once `finished` is 2,
    // ticket 1 has run too.
    const unsigned long long ticket = ++posted;
    enqueue([this, work = std::move(work), ticket] {
        work();
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = ticket;
        }
        done.notify_all();
    });
    return ticket;
}

bool GuiLink::finish(unsigned long long ticket)
{
    if (ticket == 0)
        return false;
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return severed || finished >= ticket; });
    // Asked again after the wait: work that had finished before a cut still counts as run.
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
        // Dropped closures never run, so their waiters are released through `severed`, not through
        // a ticket.
        pending.clear();
    }
    done.notify_all();
}

bool GuiLink::isCut() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return severed;
}
