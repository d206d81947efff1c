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
    long long memoryLimit = 0; // bytes of strip kept in memory, all files together; 0: a quarter of memory
    QString memoryLimitText;   // as given, for messages
    // --recover: list the recordings a crash left (no output), or write them to this pattern.
    bool recover = false;
    QString recoverOutput;
};

// "512M", "2G", "1.5GiB", "800K", "65536": bytes (K, M, G, T count in 1024s). Nothing when the text
// is not a size.
std::optional<long long> parseByteSize(const QString& text);

// Reads the command line. Returns the options, or sets `message` and returns nothing: with
// `exitCode` 0 for --help and --version (the message is their text), 2 for a usage error.
std::optional<CliOptions> parseCliOptions(const QStringList& arguments, QString& message, int& exitCode);
