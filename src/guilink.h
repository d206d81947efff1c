#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// A worker thread's line to the GUI thread. The worker posts work that runs on the GUI thread,
// optionally waiting for it; the GUI thread never waits for the worker. When the window goes
// away it cuts the link: nothing more is posted, and a worker waiting on it is released.
class GuiLink : public std::enable_shared_from_this<GuiLink> {
public:
    static std::shared_ptr<GuiLink> create(QObject* target);

    // Runs `work` on the target's thread and waits until it has run. Returns false, without
    // running it, when the link is cut (before or while waiting).
    bool runAndWait(std::function<void()> work);
    // Runs `work` on the target's thread later; dropped when the link is cut.
    void post(std::function<void()> work);
    void cut();
    bool isCut() const;

private:
    explicit GuiLink(QObject* target);

    mutable std::mutex mutex;
    std::condition_variable done;
    QObject* target;
    bool severed = false;
    unsigned long long posted = 0;
    unsigned long long finished = 0;
};
