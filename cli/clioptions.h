#pragma once

#include "stripjob.h"
#include "stripwriter.h"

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
    };
    QList<Task> tasks;
    SliceSettings slice;
    bool centred = false;
    FrameRange range;
    int jobs = 1;
    bool overwrite = false;
    bool quiet = false;
    bool ruler = false;
    long long splitBands = 0; // 0: one file
    long long maxLength = 0;  // 0: the step as given
};

// Reads the command line. Returns the options, or sets `message` and returns nothing: with
// `exitCode` 0 for --help and --version (the message is their text), 2 for a usage error.
std::optional<CliOptions> parseCliOptions(const QStringList& arguments, QString& message, int& exitCode);
