/*
 * Runs a video job on a background thread and lets the window follow it by polling. The job's
 * callback only stores two atomic counts; a timer emits progressed() four times a second, and
 * listeners then read the counts through progressText(). When the job returns, ended() stops the
 * timer and reports the outcome.
 */
#include "controllers/videomaking.h"

#include "video/slitvideojob.h"

#include <QDir>
#include <QTimer>

VideoMaking::VideoMaking(QObject* parent) : QObject(parent), ticker(new QTimer(this)), making(this)
{
    ticker->setInterval(250);
    connect(ticker, &QTimer::timeout, this, &VideoMaking::progressed);
}

bool VideoMaking::start(const ScanRequest& request, const SlitVideoSettings& settings, const QString& output,
                        bool replaceExisting)
{
    if (making.isRunning())
        return false;
    // Reset before the thread starts and before the first progressed(), so the last video's counts
    // never show. A negative fraction means the length is not known yet.
    frames = 0;
    fraction = -1;
    ticker->start();
    making.start([this, request, settings, output, replaceExisting](const std::atomic<bool>& stop) -> BackgroundTask::Ending {
        SlitVideoJob job(request, settings);
        job.writeTo(output, replaceExisting);
        const SlitVideoResult result = job.run(stop, [this](const ScanProgress& progress) {
            frames = progress.framesUsed;
            fraction = progress.fraction;
        });
        const bool made = !result.error;
        QString message = made ? QStringLiteral("%1: %2 frames of %3x%4.")
                                     .arg(QDir::toNativeSeparators(output))
                                     .arg(result.framesWritten)
                                     .arg(result.size.width)
                                     .arg(result.size.height)
                               : result.error.message();
        if (made && !result.note.isEmpty())
            message += QStringLiteral("\nThe file's %1.").arg(result.note);
        // The stop flag is read once the job has returned and is captured by value, as the ending
        // runs later.
        return [this, made, stopped = stop.load(), message] { ended(made, stopped, message); };
    });
    Q_EMIT progressed();
    return true;
}

void VideoMaking::stop()
{
    making.stop();
}

void VideoMaking::ended(bool made, bool stopped, const QString& message)
{
    ticker->stop();
    Q_EMIT progressed();
    // A stop that comes too late to prevent the file leaves `made` true, and the success message
    // stands.
    Q_EMIT finished(made, stopped && !made ? QStringLiteral("The video was stopped; nothing was written.") : message);
}

QString VideoMaking::progressText() const
{
    if (!making.isRunning())
        return QString();
    // Read once, so the test and the text use the same value while the worker goes on writing. The
    // percentage is cut, not rounded: 0.429 gives 42.
    const double done = fraction;
    return done >= 0 ? QStringLiteral("video %1 %").arg(static_cast<int>(done * 100))
                     : QStringLiteral("video %1 frames").arg(frames.load());
}
