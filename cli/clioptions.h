#pragma once

#include "band/positionpath.h"
#include "output/livesnapshots.h"
#include "output/stripwriter.h"
#include "parts/partrecord.h"
#include "parts/workshare.h"
#include "run/scanwords.h"
#include "run/scan.h"
#include "source/startsignal.h"
#include "speed/speedcorrector.h"
#include "video/slitvideosettings.h"

#include <QString>
#include <QStringList>

#include <optional>

// What one run of varnel-cli is asked to do.
struct CliOptions {
    struct Task {
        QString input;
        QString output;
        StripFormat format = StripFormat::Png;
        QString timesOutput; // empty: no CSV
        QString speedLogOutput; // empty: no table of the motion
        QString snapshotOutput; // empty: no snapshots
        QStringList otherSlitOutputs; // a file for each of otherSlits
        QStringList otherSlitTimesOutputs; // with {slit} in --times: a table for each of otherSlits
        // A sequence of still images: `input` is its folder, `images` its files in no order.
        bool isSequence = false;
        QStringList images;
    };
    QList<Task> tasks;
    SliceSettings slice;
    bool centred = false;
    std::optional<PositionPath> positionPath; // a moving slit
    // --slit given more than once: the strips made from the same frames after the first (whose
    // band is `slice`).
    struct Slit {
        SliceSettings slice;
        bool centred = false;
    };
    QList<Slit> otherSlits;
    bool orderByTime = false; // of a sequence of images
    FrameRange range;
    int jobs = 1;
    bool overwrite = false;
    bool quiet = false;
    bool ruler = false;
    long long splitBands = 0; // 0: one file
    long long maxLength = 0;  // 0: the step as given
    long long memoryLimit = 0; // bytes of strip kept in memory, all files together; 0: a quarter of memory
    QString memoryLimitText;   // as given, for messages
    // --camera: record from a live camera instead of converting videos; the one task's input is
    // the device.
    struct Camera {
        QString device;     // a number, or a device path
        int width = 0;      // asked of the camera; 0: its own
        int height = 0;
        double fps = 0;     // 0: its own
        double durationSeconds = 0; // 0: until Ctrl-C or SIGTERM
        double splitSeconds = 0;    // 0: one file at the end; else a file per piece this long
    };
    std::optional<Camera> camera;
    // --recover: list the recordings a crash left (no output), or write them to this pattern.
    bool recover = false;
    QString recoverOutput;
    // A task of a job array: --shard takes this share of the inputs (`inputsInAll` before it).
    std::optional<WorkShare> share;
    int inputsInAll = 0;
    bool skipExisting = false; // an input whose outputs are all there is skipped
    QString manifest;          // a JSON line per input, at the end; {shard} already replaced
    // --part: the one input's strip is made as this part, a piece that `join` puts back.
    std::optional<WorkShare> part;
    QString settingsText; // PartRecord::describeSettings() of these options
    // --zero: race times, from the start signal in the sound or from a time of the file.
    ScanWords::Zero zero;
    // --snapshot: the strip so far written every so often (each task's own path).
    std::optional<SnapshotSettings> snapshot;
    // --speed: bands as thick as the subject moved.
    std::optional<SpeedCorrection> speed;
    // --video: each task's output is a slit-scan video made so.
    std::optional<SlitVideoSettings> video;
    // `varnel-cli join PIECE... -o OUT`: the pieces (the task's output is OUT).
    QStringList joinPieces;
};


// Why a file cannot be written at `path` because of its folder ("the folder /x cannot be
// written"); empty when the folder takes it, or can be made where it is missing.
QString outputFolderProblem(const QString& path);
// Makes `path`'s folder where it is missing, as mkdir -p does; then outputFolderProblem().
QString makeOutputFolder(const QString& path);

// Reads the command line. Returns the options, or sets `message` and returns nothing: with
// `exitCode` 0 for --help and --version (the message is their text), 2 for a usage error.
std::optional<CliOptions> parseCliOptions(const QStringList& arguments, QString& message, int& exitCode);
