#pragma once

#include "band/stripcomposer.h"
#include "output/piecewriter.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

// Where and how often a strip being made is written as it stands.
struct SnapshotSettings {
    QString path;
    StripFormat format = StripFormat::Png;
    double everySeconds = 60;
    long long lastBands = 0; // 0: the whole strip; else only its latest bands
};

// Writes the strip so far to one file every so often while it is made, for a web page that shows
// a night's keogram during the night: each snapshot replaces the one before all at once (see
// writeStrip()), so a reader never sees half a file. They are written on a thread of their own;
// a snapshot due while the one before is still being written waits for the next band after it.
class LiveSnapshots {
public:
    // `failed` is told, once, on the writer's thread, why a snapshot could not be written; the
    // strip goes on being made and later snapshots are still tried.
    LiveSnapshots(SnapshotSettings settings, std::function<void(const QString& message)> failed);
    // Waits for the snapshots being written.
    ~LiveSnapshots();
    LiveSnapshots(const LiveSnapshots&) = delete;
    LiveSnapshots& operator=(const LiveSnapshots&) = delete;

    // After a band has joined `strip`: writes it when the time has come (the first time, `every`
    // after the first band).
    void offer(const StripComposer& strip);
    // The strip as it ends: written now (the destructor waits for it). Its failure is told through
    // `failed` even when an earlier one was: the last snapshot is not the strip.
    void finish(const StripComposer& strip);
    // The same, waiting for it: the message when it could not be written (not told through
    // `failed`), or an empty string.
    QString finishAndWait(const StripComposer& strip);

private:
    void take(const StripComposer& strip);
    QString lastFailure(const QString& path, const QString& error) const;

    const SnapshotSettings settings;
    const std::function<void(const QString&)> failed;
    std::atomic<bool> told{false};
    std::atomic<int> inWriting{0};
    // Which snapshot is the last (counted from 1; 0: not yet taken), whether its failure is told,
    // and how it ended.
    std::atomic<long long> taken{0};
    std::atomic<long long> lastOne{0};
    std::atomic<bool> tellLast{true};
    std::atomic<long long> ended{0};
    std::mutex lastMutex;
    QString lastError;
    bool begun = false;
    std::chrono::steady_clock::time_point due;
    std::unique_ptr<PieceWriter> writer; // declared last: joined first
};
