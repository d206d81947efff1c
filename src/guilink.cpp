#include "guilink.h"

#include <QMetaObject>

std::shared_ptr<GuiLink> GuiLink::create(QObject* target)
{
    return std::shared_ptr<GuiLink>(new GuiLink(target));
}

GuiLink::GuiLink(QObject* target) : target(target) {}

bool GuiLink::runAndWait(std::function<void()> work)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (severed)
        return false;
    const unsigned long long ticket = ++posted;
    auto self = shared_from_this();
    // Posting under the lock: cut() takes the same lock, so the target cannot be gone meanwhile.
    QMetaObject::invokeMethod(target, [self, work = std::move(work), ticket] {
        work();
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->finished = ticket;
        }
        self->done.notify_all();
    }, Qt::QueuedConnection);
    done.wait(lock, [&] { return severed || finished >= ticket; });
    return finished >= ticket;
}

void GuiLink::post(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (severed)
        return;
    QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
}

void GuiLink::cut()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        severed = true;
    }
    done.notify_all();
}

bool GuiLink::isCut() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return severed;
}
