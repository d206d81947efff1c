#include "joincommand.h"

#include "signalwatch.h"
#include "parts/piecejoin.h"
#include "progressline.h"
#include "time/clocktext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {
int refuse(const QString& line)
{
    printLine(stderr, line);
    return 1;
}
} // namespace

int runJoinCommand(const CliOptions& options)
{
    const CliOptions::Task& task = options.tasks.constFirst();
    const QString output = QDir::toNativeSeparators(task.output);
    // Everything that would refuse the join is said before a pixel is read.
    PieceJoin join;
    if (const Failure refused = join.open(options.joinPieces))
        return refuse(refused.message());
    if (const Failure limit = join.limitProblem(task.format))
        return refuse(QStringLiteral("Cannot write %1: %2").arg(output, limit.message()));
    for (const QString& path : {task.output, task.timesOutput})
        if (const QString folder = path.isEmpty() ? QString() : makeOutputFolder(path); !folder.isEmpty())
            return refuse(QStringLiteral("Cannot write %1: %2.").arg(QDir::toNativeSeparators(path), folder));
    for (const QString& path : {task.output, task.timesOutput})
        if (!path.isEmpty() && !options.overwrite && QFileInfo::exists(path))
            return refuse(QStringLiteral("%1 already exists; --overwrite replaces it.").arg(QDir::toNativeSeparators(path)));

    ProgressLine progressLine(!options.quiet);
    QElapsedTimer clock;
    clock.start();
    // The join runs on a thread of its own; this one draws its progress and watches for Ctrl-C
    // or SIGTERM, which stop it within a batch of rows and undo any file half written.
    std::atomic<bool> cancel{false};
    std::atomic<double> done{0};
    std::promise<Failure> outcome;
    std::future<Failure> ended = outcome.get_future();
    {
        // Ended (its thread joined) before `cancel` is read: a stop it began is then whole.
        const SignalWatch signals([&] {
            if (!cancel.exchange(true))
                stopWritingStrips();
        });
        std::thread worker([&] {
            outcome.set_value(join.write(task.output, task.format, options.ruler, options.overwrite,
                                         options.memoryLimit, cancel, [&](double fraction) { done = fraction; }));
        });
        const QString name = QFileInfo(task.output).fileName();
        if (!progressLine.isShown())
            ended.wait();
        while (ended.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            progressLine.draw(QStringLiteral("%1 %2 % · %3").arg(name).arg(static_cast<int>(done * 100))
                                  .arg(clockText(clock.elapsed() / 1000.0)));
        worker.join();
    }
    const Failure error = ended.get();
    progressLine.clear();
    if (cancel && error) {
        printLine(stderr, QStringLiteral("varnel-cli: interrupted"));
        return 130;
    }
    if (cancel) // the strip was in place before the interrupt took effect: the join ends as it would have
        resumeWritingStrips();
    if (error)
        return refuse(QStringLiteral("Cannot write %1: %2").arg(output, error.message()));
    if (!task.timesOutput.isEmpty()) {
        const Failure timesError = writeTextFile(join.times().csv(), task.timesOutput, options.overwrite);
        if (timesError)
            return refuse(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(task.timesOutput), timesError.message()));
    }
    if (!options.quiet)
        printLine(stdout, QStringLiteral("%1: %2x%3 pixels from %4 pieces in %5 s")
                              .arg(output)
                              .arg(join.size().width)
                              .arg(join.size().height)
                              .arg(options.joinPieces.size())
                              .arg(clock.elapsed() / 1000.0, 0, 'f', 1));
    return 0;
}
