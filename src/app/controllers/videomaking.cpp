#include "controllers/videomaking.h"

#include "controllers/guilink.h"
#include "video/slitvideojob.h"

#include <QDir>
#include <QTimer>

VideoMaking::VideoMaking(QObject* parent) : QObject(parent), link(GuiLink::create(this)), ticker(new QTimer(this))
{
    ticker->setInterval(250);
    connect(ticker, &QTimer::timeout, this, &VideoMaking::progressed);
}

VideoMaking::~VideoMaking()
{
    cancel = true;
    link->cut();
    if (worker.joinable())
        worker.join();
}

bool VideoMaking::start(const ConversionRequest& request, const SlitVideoSettings& settings, const QString& output,
                        bool replaceExisting)
{
    if (running)
        return false;
    if (worker.joinable())
        worker.join(); // the last one has told its end: it is leaving
    cancel = false;
    frames = 0;
    fraction = -1;
    running = true;
    ticker->start();
    worker = std::thread([this, request, settings, output, replaceExisting] {
        SlitVideoJob job(request.path, request.slice, false, request.range, settings);
        if (request.movingSlit)
            job.setPositionPath(*request.movingSlit);
        job.writeTo(output, replaceExisting);
        const SlitVideoResult result = job.run(cancel, [this](const StripJobProgress& progress) {
            frames = progress.framesUsed;
            fraction = progress.fraction;
        });
        const bool made = result.error.isEmpty();
        QString message = made ? QStringLiteral("%1: %2 frames of %3x%4.")
                                     .arg(QDir::toNativeSeparators(output))
                                     .arg(result.framesWritten)
                                     .arg(result.size.width)
                                     .arg(result.size.height)
                               : result.error;
        if (made && !result.note.isEmpty())
            message += QStringLiteral("\nThe file's %1.").arg(result.note);
        link->post([this, made, message] { ended(made, message); });
    });
    Q_EMIT progressed();
    return true;
}

void VideoMaking::stop()
{
    cancel = true;
}

void VideoMaking::ended(bool made, const QString& message)
{
    running = false;
    ticker->stop();
    Q_EMIT progressed();
    Q_EMIT finished(made, cancel && !made ? QStringLiteral("The video was stopped; nothing was written.") : message);
}

QString VideoMaking::progressText() const
{
    if (!running)
        return QString();
    const double done = fraction;
    return done >= 0 ? QStringLiteral("video %1 %").arg(static_cast<int>(done * 100))
                     : QStringLiteral("video %1 frames").arg(frames.load());
}
