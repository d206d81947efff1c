#pragma once

#include "clioptions.h"
#include "progressline.h"
#include "record/framequeue.h"
#include "record/recording.h"
#include "source/livecamera.h"

#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// What the command line asks of a camera.
struct CameraRequest {
    std::string device; // a number, or a device path
    int width = 0;      // 0: the camera's own
    int height = 0;
    double fps = 0;     // 0: the camera's own
};
// Opens a camera; nothing when it cannot be opened. Throws nothing.
using CameraOpener = std::function<std::unique_ptr<LiveCamera>(const CameraRequest&)>;

// varnel-cli --camera: records a strip from a live camera without a window. A camera capture
// grabs the pictures on a thread of its own; the calling thread joins their bands to the
// recording (which keeps its recovery log and cuts rolling pieces) and shows progress. Ctrl-C, SIGTERM or --duration end the
// recording, which is then written; the log goes once the strip is safe in its file.
class CameraCapture;

class CameraRecorder {
public:
    CameraRecorder(CliOptions options, CameraOpener open);
    ~CameraRecorder();
    CameraRecorder(const CameraRecorder&) = delete;
    CameraRecorder& operator=(const CameraRecorder&) = delete;

    // Returns the process's exit status: 0 when the recording ended as asked and all of it was
    // written, 1 otherwise.
    int run();

    // What the recording took, once run() has returned: bands joined, frames the band path could
    // not keep up with, and the time spent keeping the recovery log.
    long long framesRecorded() const { return frames; }
    long long framesDropped() const { return dropped; }
    double autosaveSeconds() const { return recording.autosaveSeconds(); }

    // Opens cameras through the camera module, loaded from beside this one on the first call.
    static CameraOpener moduleOpener();

    static constexpr int silenceLimitMs = 2000; // no picture this long: the camera is gone

private:
    // The device and the outputs, checked before the camera is opened; false, said, when one fails.
    bool canStart();
    // Records until the end is asked or the camera is gone, through the one frame loop.
    void record(CameraCapture& capture);
    // Writes what was recorded (the last piece, or the whole strip); true when all of it is written.
    bool writeRecording();
    bool writeWhole();
    void onAutosaveFailed(const Recording::AutosaveFailure& failure);
    void onPieceWritten(const QString& path, long long bands, const QString& error, bool keptForRecovery);
    void drawProgress();
    void say(std::FILE* stream, const QString& line);

    CliOptions options;
    CameraOpener open;
    const CliOptions::Camera& camera;
    const CliOptions::Task& task;
    SliceSettings slice;
    std::atomic<long long> frames{0}; // bands joined, all pieces together
    long long pictures = 0;           // pictures taken from the camera
    cv::Size pictureSize;             // the last of them
    bool cannotGrow = false;
    std::atomic<bool> interrupted{false}; // Ctrl-C or SIGTERM: the recording ends
    std::mutex captureMutex;              // the capture under way, for a signal to wake its wait
    CameraCapture* capturing = nullptr;
    long long dropped = 0;
    std::atomic<int> failures{0};
    QElapsedTimer clock;
    std::mutex outputMutex;     // the terminal, and the logs of pieces being written
    ProgressLine progressLine;
    // Last: its piece writer reports to this object, so it goes first.
    Recording recording;
};
