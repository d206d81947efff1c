/*
 * Runs findStartSignal on a worker thread and posts its result through the link, where running is
 * cleared before finished is emitted, so a listener may start the next search at once.
 */
#include "startsignalsearch.h"

#include "guilink.h"

StartSignalSearch::StartSignalSearch(QObject* parent) : QObject(parent), link(GuiLink::create(this)) {}

StartSignalSearch::~StartSignalSearch()
{
    cancel = true;
    link->cut();
    if (worker.joinable())
        worker.join();
}

bool StartSignalSearch::start(const QString& path)
{
    if (running)
        return false;
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (worker.joinable())
        worker.join(); // the last one has told its end: it is leaving
    cancel = false;
    running = true;
    worker = std::thread([this, path] {
        const StartSignal signal = findStartSignal(path, &cancel);
        link->post([this, path, signal] {
            running = false;
            Q_EMIT finished(path, signal);
        });
    });
    return true;
}
