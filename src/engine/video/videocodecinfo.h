#pragma once

#include "video/slitvideosettings.h"

#include <vector>

// One codec a slit-scan video is encoded with: all the rest of the program needs to know of it.
// Adding a codec is one row of all() and its encoder's options in VideoEncoder.
struct VideoCodecInfo {
    VideoCodec codec;
    const char* word;      // the option's word: "h264"
    const char* name;      // as messages say it: "H.264"
    const char* encoder;   // libavcodec's encoder
    std::vector<const char*> containers; // the extensions of the containers that take it, the suggested one first
    int defaultCrf;        // the quality when none is asked; -1: it has none (lossless)
    int largestCrf;
    bool takesPreset;      // x264's speed presets
    bool lossless;         // RGB as it is, every pixel kept; else 4:2:0, even sides

    // The codecs in the order the words and the dialog name them.
    static const std::vector<VideoCodecInfo>& all();
    // VideoCodec::Default has no row: choose one first (VideoEncoder::codecFor()).
    static const VideoCodecInfo& of(VideoCodec codec);
};
