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
// Pending work sits in the link's own queue, under its own mutex, and the worker only wakes the GUI
// thread through an event counter (eventfd) that a socket notifier of the target watches. So no
// memory passes between threads but under that mutex, which thread checkers see, and none through
// the toolkit's event queue, whose ordering they cannot see.
class GuiLink : public std::enable_shared_from_this<GuiLink> {
public:
    // Call on the target's thread; the link must not outlive the target's use of it.
    static std::shared_ptr<GuiLink> create(QObject* target);
    ~GuiLink();
    GuiLink(const GuiLink&) = delete;
    GuiLink& operator=(const GuiLink&) = delete;

    // Runs `work` on the target's thread and waits until it has run. Returns false, without
    // running it, when the link is cut (before or while waiting).
    bool runAndWait(std::function<void()> work);
    // The same in two steps, so that the worker can go on meanwhile: begin() queues `work` and
    // returns its ticket (0 when the link is cut); finish() waits until that work has run, and
    // returns false when the link was cut first (the work then never runs).
    unsigned long long begin(std::function<void()> work);
    bool finish(unsigned long long ticket);
    // Runs `work` on the target's thread later; dropped when the link is cut.
    void post(std::function<void()> work);
    void cut();
    bool isCut() const;

private:
    GuiLink();
    // Puts `work` in the queue and wakes the target's thread.
    void enqueue(std::function<void()> work);
    // On the target's thread: runs what is queued.
    void runPending();

    mutable std::mutex mutex;
    std::condition_variable done;
    int wakeFd = -1;
    std::deque<std::function<void()>> pending;
    bool severed = false;
    unsigned long long posted = 0;
    unsigned long long finished = 0;
};
