#pragma once

#include "controllers/backgroundtask.h"
#include "controllers/conversionrun.h"
#include "video/slitvideosettings.h"

#include <QObject>
#include <QString>

#include <atomic>

class QTimer;

// Makes a slit-scan video of a file on a thread of its own while the window goes on: the same job
// as the command line's. Its progress is read at display rate; its end is told on the GUI thread.
class VideoMaking : public QObject {
    Q_OBJECT
public:
    explicit VideoMaking(QObject* parent = nullptr);

    // Starts the video of `request`'s file and band; false when one is being made already.
    bool start(const ScanRequest& request, const SlitVideoSettings& settings, const QString& output,
               bool replaceExisting);
    // The video ends without a file; finished() follows.
    void stop();
    bool isRunning() const { return making.isRunning(); }
    // "video 42 %", or "video 120 frames" before the file's length is known.
    QString progressText() const;

Q_SIGNALS:
    void progressed();
    // `made`: the file is in place. `message` says what was made, or why nothing was.
    void finished(bool made, const QString& message);

private:
    void ended(bool made, bool stopped, const QString& message);

    std::atomic<long long> frames{0};
    std::atomic<double> fraction{-1};
    QTimer* ticker;
    BackgroundTask making; // last: its thread, which reads the counts above, is joined first
};
