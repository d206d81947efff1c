/*
 * Probes the tasks' inputs in order and returns the first problem as a message, reading only what
 * the probe reports about each file.
 */
#include "inputcheck.h"

#include "source/videoprobe.h"

#include <QLocale>

QString InputCheck::bandProblem(const CliOptions& options, long long memoryPerFile, int workerCount)
{
    const bool keyframesToCheck = options.positionPath && !options.slice.isAngled();
    // With neither a memory limit nor keyframes to check, no file is opened at all.
    if (options.memoryLimit <= 0 && !keyframesToCheck)
        return QString();
    for (const CliOptions::Task& task : options.tasks) {
        const VideoProbe probe = probeVideo(task.input);
        if (!probe.readable)
            continue; // its own run says why
        // The slit moves along the height for rows and along the width for columns; the band's
        // length is the other side.
        const bool rows = options.slice.direction == Direction::Rows;
        const int extent = rows ? probe.info.height : probe.info.width;
        if (const QString outside = keyframesToCheck ? options.positionPath->itemOutside(extent) : QString();
            !outside.isEmpty())
            return QStringLiteral("--position keyframe '%1' is outside the %2x%3 frame of %4.")
                .arg(outside)
                .arg(probe.info.width)
                .arg(probe.info.height)
                .arg(task.input);
        if (options.memoryLimit <= 0)
            continue;
        // Three bytes a pixel, in 64-bit arithmetic: rows of a 1920x1080 frame with a thickness of
        // 2 need 3 * 1920 * 2 = 11520 bytes.
        const long long band = 3LL * (rows ? probe.info.width : probe.info.height) * options.slice.thicknessWithin(extent);
        if (band > memoryPerFile)
            return QStringLiteral("--memory-limit %1%2 is less than one band of %3 (%4 bytes).")
                .arg(options.memoryLimitText,
                     workerCount > 1 ? QStringLiteral(", shared by %1 files at once,").arg(workerCount) : QString(),
                     task.input, QLocale(QLocale::English).toString(band));
    }
    return QString();
}

