#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <functional>

class QTimer;
class QWidget;
class StripDocument;
class StripImageWidget;

// Keeps the window's title: what the run under way has come to, a video being made, the zoom
// (see WindowTitle). While a run goes on it is told again a few times a second.
class RunTitle : public QObject {
    Q_OBJECT
public:
    // `runProgress` says how far the run has come given how long it has run, in seconds;
    // `videoProgress` what a video being made has come to (empty when none is).
    RunTitle(QWidget* window, const StripImageWidget* view, const StripDocument* strip,
             std::function<QString(double seconds)> runProgress, std::function<QString()> videoProgress);

    void runStarted();
    void runEnded();
    bool runGoesOn() const;
    void update();

private:
    QWidget* window;
    const StripImageWidget* view;
    const StripDocument* strip;
    std::function<QString(double)> runProgress;
    std::function<QString()> videoProgress;
    QTimer* timer;
    QElapsedTimer runClock;
};
