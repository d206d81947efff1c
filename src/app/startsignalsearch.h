#pragma once

#include "startsignal.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class GuiLink;

// Looks for a file's start signal in its sound on a thread of its own (a long sound track takes a
// while to decode); what it finds is told on the GUI thread.
class StartSignalSearch : public QObject {
    Q_OBJECT
public:
    explicit StartSignalSearch(QObject* parent = nullptr);
    // Stops the search (nothing is told) and joins the thread.
    ~StartSignalSearch() override;

    // Starts looking in `path`; false while a search is under way.
    bool start(const QString& path);
    bool isRunning() const { return running; }

Q_SIGNALS:
    void finished(const QString& path, const StartSignal& signal);

private:
    std::shared_ptr<GuiLink> link;
    std::thread worker;
    std::atomic<bool> cancel{false};
    bool running = false;
};
