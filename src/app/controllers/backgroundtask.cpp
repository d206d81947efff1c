#include "controllers/backgroundtask.h"

#include "controllers/guilink.h"

BackgroundTask::BackgroundTask(QObject* owner) : link(GuiLink::create(owner)) {}

BackgroundTask::~BackgroundTask()
{
    stopAll();
    link->cut(); // a run waiting on the GUI thread is released; no ending runs any more
    for (auto& [generation, run] : runs)
        if (run.thread.joinable())
            run.thread.join();
}

void BackgroundTask::start(Work work)
{
    if (running)
        *runs.at(current).stop = true; // superseded
    const unsigned long long generation = ++current;
    Run& run = runs[generation];
    try {
        run.thread = std::thread([link = link, stop = run.stop, work = std::move(work), generation, this] {
            Ending ending = work(*stop);
            link->post([this, generation, ending = std::move(ending)] { ended(generation, ending); });
        });
    } catch (...) {
        runs.erase(generation); // no thread to be had: nothing runs
        throw;
    }
    running = true;
}

void BackgroundTask::stop()
{
    if (running)
        *runs.at(current).stop = true;
}

void BackgroundTask::stopAll()
{
    for (auto& [generation, run] : runs)
        *run.stop = true;
}

void BackgroundTask::ended(unsigned long long generation, const Ending& ending)
{
    // The thread has handed its ending over: it is leaving, and is joined at once.
    auto found = runs.find(generation);
    if (found != runs.end()) {
        found->second.thread.join();
        runs.erase(found);
    }
    if (generation == current)
        running = false;
    if (ending)
        ending();
}
