/*
 * Builds the window's title from the run's progress, the video's progress and the state of the
 * view, and sets it when it differs. The timer is both the clock tick and the record of whether a
 * run goes on, so runStarted and runEnded change it before they call update.
 */
#include "form/runtitle.h"

#include "controllers/stripdocument.h"
#include "view/stripimagewidget.h"
#include "view/windowtitle.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

RunTitle::RunTitle(QWidget* window, const StripImageWidget* view, const StripDocument* strip,
                   std::function<QString(double seconds)> runProgress, std::function<QString()> videoProgress)
    : QObject(window), window(window), view(view), strip(strip), runProgress(std::move(runProgress)),
      videoProgress(std::move(videoProgress)), timer(new QTimer(this))
{
    // Every 250 ms makes four updates a second while a run goes on.
    timer->setInterval(250);
    connect(timer, &QTimer::timeout, this, &RunTitle::update);
    // Keeps the zoom in the title right when no run is ticking.
    connect(view, &StripImageWidget::scaleChanged, this, &RunTitle::update);
}

void RunTitle::runStarted()
{
    runClock.start();
    timer->start();
    update();
}

void RunTitle::runEnded()
{
    timer->stop();
    update();
}

bool RunTitle::runGoesOn() const
{
    return timer->isActive();
}

void RunTitle::update()
{
    QStringList progress;
    // Without a run, runProgress is not called at all. With one, 1500 ms on the clock are passed
    // as 1.5 seconds.
    if (runGoesOn())
        progress << runProgress(runClock.elapsed() / 1000.0);
    if (const QString video = videoProgress(); !video.isEmpty())
        progress << video;
    // The separator appears only between two parts, so a run or a video alone is shown without it.
    const QString title =
        WindowTitle::text(progress.join(QStringLiteral(" \u00b7 ")), view->scale(), view->isFitting(), !strip->isEmpty());
    if (window->windowTitle() != title)
        window->setWindowTitle(title);
}
