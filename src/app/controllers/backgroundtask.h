#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

class GuiLink;

// Work the window does on a thread of its own while it goes on: a file's probe, a start-signal
// search, a slit-scan video, a conversion, a save. The one contract for them all:
// - start() runs the work on a new thread; what the work returns (its ending) then runs on the GUI
//   thread, which never waits for the work.
// - stop() raises the flag the work reads; the ending still runs, and says how it went.
// - A start while the last run goes on stops that run (its ending still runs: an owner that
//   started a newer one tells them apart); each thread is joined on the GUI thread once it has
//   handed its ending over, when it has nothing left to do.
// - The destructor stops every run, drops their endings and joins their threads.
class BackgroundTask {
public:
    using Ending = std::function<void()>;
    using Work = std::function<Ending(const std::atomic<bool>& stop)>;

    // `owner`: the object on whose thread the endings run (the GUI thread's).
    explicit BackgroundTask(QObject* owner);
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    void start(Work work);
    // Stops the latest run; stopAll() every run still going.
    void stop();
    void stopAll();
    // Started, and its ending not run yet.
    bool isRunning() const { return running; }
    // Some run, the latest or one it replaced, has not handed its ending over yet.
    bool hasRunsLeft() const { return !runs.empty(); }
    // The line to the GUI thread the runs use: work that hands things over along the way (a
    // conversion's bands) posts through it too, and it is cut before the threads are joined.
    const std::shared_ptr<GuiLink>& line() const { return link; }

private:
    struct Run {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    };
    void ended(unsigned long long generation, const Ending& ending);

    std::shared_ptr<GuiLink> link;
    std::map<unsigned long long, Run> runs; // those whose threads are not joined yet
    unsigned long long current = 0;         // the latest run's generation
    bool running = false;
};
