#pragma once

#include <QString>

#include <exception>

// Why a strip could not grow, or a picture be made: the reason in a line (a library's message
// without its developer detail), and whether it was memory or the scratch file's folder that ran out.
struct JoinFailure {
    QString reason;
    bool outOfMemory = false;
    bool cacheFolder = false; // the scratch file's folder is full or cannot be written

    // What an exception thrown while a strip grows, is read back or is encoded means for the user.
    static JoinFailure of(const std::exception& error);
};
