#pragma once

#include <QString>

#include <atomic>
#include <cmath>
#include <limits>

// The start signal in a video file's sound: the first sharp onset (a gun, a clap, a beep) that
// rises well above the track's own noise.
struct StartSignal {
    bool found = false;
    double seconds = 0;   // of the video stream, as its frames' times count: the race's zero
    double noiseLevel = 0; // the track's usual level (RMS, full scale 1)
    double signalLevel = 0; // the onset's peak
    QString error;        // why none was found: no sound, a silent or unreadable track
};

// Where in the sound to look, in seconds of the video stream: from `from` up to `to`. Another
// sound before the start (a swelling tone, a shout) is then passed over.
struct SignalSearch {
    double from = -std::numeric_limits<double>::infinity();
    double to = std::numeric_limits<double>::infinity();
    bool isWhole() const { return std::isinf(from) && std::isinf(to); }
    // "between 2.000 s and 3.000 s", "after 2.000 s", "before 3.000 s"; empty for the whole sound.
    QString words() const;
};

// Decodes the first sound track of `path` and finds its start signal, to the sample: the track
// is read in blocks of a millisecond; its noise is the level a tenth of the blocks stay below; the
// onset is the first block within `search` far above it, and within it the first sample that
// rises above both the noise and a tenth of the signal's peak. `cancel` ends the search early
// (nothing found).
StartSignal findStartSignal(const QString& path, const std::atomic<bool>* cancel = nullptr, const SignalSearch& search = {});

// The file has a sound track.
bool hasSound(const QString& path);
