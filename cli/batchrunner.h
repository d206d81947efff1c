#pragma once

#include "clioptions.h"
#include "manifest.h"
#include "output/piecewriter.h"
#include "progressline.h"

#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Converts every task of the command line, `jobs` at a time, showing progress on a terminal, and
// ends promptly on Ctrl-C without leaving a partial file.
class BatchRunner {
public:
    explicit BatchRunner(CliOptions options);
    // Returns the process's exit status: 0 when every output was written, 1 otherwise.
    int run();

private:
    struct Status {
        QString name;
        double fraction = -1;
        long long frames = 0;
        QElapsedTimer clock;
        bool running = false;
        bool writing = false; // decoded; the file is being encoded
        QElapsedTimer writeClock;
    };
    // What the manifest says of one input.
    using Outcome = Manifest::Outcome;
    // Writes --manifest: a JSON line per input of the run; false, said, when it cannot be written.
    bool writeManifest(bool interrupted);
    // An existing output is replaced: --overwrite, or --skip-existing redoing an input half done.
    bool mayReplace() const { return options.overwrite || options.skipExisting; }
    // Converts every task on `jobs` workers, drawing the progress line; true when interrupted
    // (every worker has ended either way).
    bool convertAll();
    // Takes tasks until none is left; `status` is this worker's own progress line.
    void work(Status& status);
    // Makes the outputs' folders where they are missing; an input whose folders cannot be had
    // gets its refusal, said once for each reason.
    void makeOutputFolders();
    // The strip memory each file converted at once may take.
    long long memoryPerFile() const;
    // The closing line for a file written.
    void showWritten(const QString& path, cv::Size size, long long frames, const ScanResult& result, bool last,
                     double seconds);
    using Piece = PieceWriter::Piece;
    bool convert(const CliOptions::Task& task, Status& status, Outcome& outcome);
    // --video: the task's slit-scan video, and its table of frames with --times.
    bool makeVideo(const CliOptions::Task& task, Status& status, Outcome& outcome);
    // No output of the task is there already, unless --overwrite.
    bool outputsAreFree(const CliOptions::Task& task);
    void showStarted(Status& status, const QString& name);
    // The progress line follows a job's progress in `status`, and no more once it has stopped.
    std::function<void(const ScanProgress&)> progressOf(Status& status);
    void showStopped(Status& status);
    // The cores each file's decoder may use.
    int decoderCores() const;
    // Writes a table (--times) all or nothing; false, said, when it cannot be written.
    bool writeTable(const QString& path, const std::string& table);
    // The job as the options ask it; false, said, when it cannot run (a folder with no images).
    // The source, band, range and cores of `task`'s run, as the options ask.
    ScanRequest requestFor(const CliOptions::Task& task) const
    {
        ScanRequest request;
        request.path = task.input;
        request.slice = options.slice;
        request.centred = options.centred;
        request.range = options.range;
        request.movingSlit = options.positionPath;
        request.decoderCores = decoderCores();
        return request;
    }
    bool prepare(ScanRequest& request, const CliOptions::Task& task);
    // Speed correction, race time and snapshots, as the options ask; false (said) when the start
    // signal cannot be found.
    bool prepareLineScan(ScanRequest& request, const CliOptions::Task& task);
    void sayWhatWasLeftOut(const CliOptions::Task& task, const ScanResult& result);
    bool writePieces(const CliOptions::Task& task, const ScanResult& result, const std::vector<Piece>& pieces,
                     Status& status);
    // The band tables --times asks for (one per strip with {slit}); false, said, when one cannot be written.
    bool writeTimesTables(const CliOptions::Task& task, const ScanResult& result, const std::string& timesCsv);
    // The progress line says `path` is being written (after its frames are all decoded), or no more.
    void showWriting(Status& status, const QString& path, bool writing);
    // One file to write: the whole strip, or with --split one of its pieces.
    std::vector<Piece> piecesOf(const ScanResult& result, const QString& output) const;
    void drawProgress();
    void failure(const QString& line);

    const CliOptions options; // read by every worker at once: never detached
    std::vector<Status> statuses;
    int workerCount = 1;
    std::atomic<size_t> nextTask{0};
    std::atomic<bool> cancel{false};
    std::atomic<int> failures{0};
    std::atomic<int> committedOutputs{0}; // files in place, counted before their write ends
    std::vector<QString> refusals;        // a task's, before any work: why its outputs cannot be written
    std::vector<Outcome> outcomes;        // a task's, written only by the worker that took it
    std::mutex outputMutex; // progress, statuses and the closing lines
    ProgressLine progressLine;
};
