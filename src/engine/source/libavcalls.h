#pragma once

#include <functional>
#include <string>

struct AVFormatContext;

// FFmpeg's libraries' words for one of their error codes.
std::string libraryReason(int code);
// Keeps FFmpeg's libraries from writing their own log lines to the terminal; called before any of
// them is used.
void quietLibraryLog();
// Opens `localPath` (the file system's own encoding) for libavformat as a file and nothing else:
// no other protocol, here or in anything it refers to. FFmpeg's result code (below 0: failed).
int openLocalFile(AVFormatContext** context, const std::string& localPath);
// When the file's video stream starts on the container's clock, in seconds (0 without one): the
// frames' times count from it, so the sound's are told against it.
double videoStreamStart(const AVFormatContext* context);
// Runs `work` on a thread below the normal priority, which the threads it starts (a decoder's)
// inherit, and waits for it.
void runBelowNormalPriority(const std::function<void()>& work);
