#pragma once

#include "store/failure.h"

#include <QString>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

// A video file's sound, copied packet by packet (not decoded) into another file, for the stretch
// of the video that the other file shows.
class AudioCopy {
public:
    AudioCopy() = default;
    ~AudioCopy();
    AudioCopy(const AudioCopy&) = delete;
    AudioCopy& operator=(const AudioCopy&) = delete;

    // Opens the sound of `path` from `startSeconds` (a time of its video stream, as the frames'
    // times count). False when the file has no sound or it cannot be read: `note` says which.
    bool open(const QString& path, double startSeconds, QString& note);
    // Adds the sound's stream to `output`, when its container (`container` names it for the user)
    // takes the codec; false, with a `note` for the user, when not.
    bool addTo(AVFormatContext* output, const QString& container, QString& note);
    // Copies the packets that start before `seconds` of the output; the library's reason when one
    // cannot be written.
    Failure copyUntil(double seconds, AVFormatContext* output);

    // The sound's codec, as FFmpeg names it ("aac", "flac"); empty when none was found.
    QString codecName() const { return name; }
    // Lets go of the input; nothing more is copied.
    void close();

private:
    AVFormatContext* input = nullptr;
    AVStream* source = nullptr;
    QString name;
    AVStream* copy = nullptr;
    AVPacket* packet = nullptr;
    bool holding = false;   // `packet` is read and waits for its time
    bool finished = false;
    double startSeconds = 0; // of the container's clock: the output's zero
};
