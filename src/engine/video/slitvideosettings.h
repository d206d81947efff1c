#pragma once

#include "band/slicesettings.h"

#include <QString>

// What a slit-scan video shows in each of its frames.
enum class SlitVideoMode {
    Scan,     // the strip as it grows, seen through a window the size of a frame
    Displace, // each row (or column) of the frame shown a number of frames late that grows across it
    Map,      // each pixel shown as many frames late as a grey picture says
};

enum class VideoCodec { Default, H264, Ffv1, Vp9 };

// A delay of d(y) = floor(y * K) frames for line y, K = numerator / denominator exactly as written
// (0.29 is 29/100, so no line gets a frame less through rounding); K < 0 counts y from the far side.
struct LineDelay {
    Direction lines = Direction::Rows;
    long long numerator = 0;
    long long denominator = 1;
};

struct SlitVideoSettings {
    SlitVideoMode mode = SlitVideoMode::Scan;
    LineDelay delay;          // Displace
    QString timeMap;          // Map: a picture read as 8-bit grey
    int maxDelay = 0;         // Map: the delay of white, in frames
    bool keepTail = true;     // Displace and Map: go on until the latest line has shown the last frame
    VideoCodec codec = VideoCodec::Default;
    int crf = -1;             // H.264 and VP9: the quality; negative: the encoder's default
    QString preset;           // H.264: x264's preset; empty: its default
    bool copyAudio = true;    // the input's sound, when the container takes it
    long long memoryBudget = 0; // bytes of delayed lines kept in memory before a scratch file; 0: a default
    QString scratchFolder;    // where delayed lines go past the budget; empty: the cache folder
};
