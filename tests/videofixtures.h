#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// Test videos made with the ffmpeg command line, and the command line's own view of them: the
// reference for a video's pixels.
namespace videofixtures {

// Runs ffmpeg with `arguments` (quiet, overwriting); false when it failed.
bool ffmpeg(const QStringList& arguments);
// Every frame of `path` as the command line converts it: rgb24, rotation applied, one frame per
// decoded frame.
QByteArray ffmpegRgbFrames(const QString& path);
// Every frame's time as ffprobe shows it (pts_time), less the first frame's, in the order shown.
std::vector<double> ffprobeFrameTimes(const QString& path);
// How many frames ffprobe decodes from `path`'s video stream; -1 when it cannot tell.
long long ffprobeFrameCount(const QString& path);
// Copies `from` into `to` (MP4 or QuickTime, by its extension) with a display matrix: rotated clockwise by `degrees`,
// optionally mirrored left to right.
bool remuxWithDisplayMatrix(const QString& from, const QString& to, int degrees, bool mirrored = false);
// Makes `frames` frames of PNG-in-AVI at `to` whose frame `damaged` (from 0) has 200 bytes of its
// picture data overwritten: a frame no decoder can make, between frames that are whole.
bool writeAviWithDamagedFrame(const QString& to, int frames, int damaged);

} // namespace videofixtures
