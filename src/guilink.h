#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// A worker thread's line to the GUI thread: it carries work (a band to append, a size or an end to
// report) from the worker to the window's thread. The worker posts work that runs on the GUI
// thread, optionally waiting for it; the GUI thread never waits for the worker. When the window
// goes away it cuts the link: nothing more is posted, and a worker waiting on it is released.
//
// Pending work sits in the link's own queue, under its own mutex; the event posted to the GUI
// thread only wakes it to run the queue. So every hand-off is ordered by that mutex, which thread
// checkers see, and not by the toolkit's event queue, which they cannot.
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
    // Puts `work` in the queue and wakes the target's thread; the caller holds `mutex`.
    void enqueue(std::function<void()> work);
    // On the target's thread: runs what is queued.
    void runPending();

    mutable std::mutex mutex;
    std::condition_variable done;
    QObject* target;
    std::deque<std::function<void()>> pending;
    bool severed = false;
    unsigned long long posted = 0;
    unsigned long long finished = 0;
};
