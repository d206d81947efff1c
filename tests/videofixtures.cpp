/*
 * Builds test videos and measures them through the ffmpeg and ffprobe programs, which must be on
 * the search path, and through libavformat where a display matrix has to be attached. The command
 * line helpers share run(), which reports success apart from the output so that each caller can
 * decide whether partial output is usable. The functions that write files can leave an incomplete
 * one behind on failure, so their result must be checked before the file is used.
 */
#include "videofixtures.h"

#include <QFile>
#include <QProcess>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cstring>

namespace videofixtures {

namespace {
// Output is returned even when `ok` becomes false; ffprobeFrameCount() relies on this. Success
// needs an end within two minutes, no crash and exit code 0.
QByteArray run(const QString& program, const QStringList& arguments, bool* ok)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120000);
    *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!*ok)
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}
} // namespace

bool ffmpeg(const QStringList& arguments)
{
    bool ok = false;
    run(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments, &ok);
    return ok;
}

QByteArray ffmpegRgbFrames(const QString& path)
{
    bool ok = false;
    // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate. The frames
    // follow each other without separators, so at 64x48 each takes 64 * 48 * 3 = 9216 bytes.
    const QByteArray frames = run(QStringLiteral("ffmpeg"),
                                  {"-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo",
                                   "-pix_fmt", "rgb24", "-"},
                                  &ok);
    return ok ? frames : QByteArray();
}

std::vector<double> ffprobeFrameTimes(const QString& path)
{
    bool ok = false;
    const QByteArray out = run(QStringLiteral("ffprobe"),
                               {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of",
                                "csv=p=0", path},
                               &ok);
    std::vector<double> times;
    for (const QByteArray& line : out.split('\n'))
        if (!line.trimmed().isEmpty())
            times.push_back(line.trimmed().toDouble());
    // The first time is subtracted from the others before it is itself set to 0; the other order
    // would subtract nothing. Times 0.08 and 0.12 become 0 and 0.04.
    for (size_t i = 1; ok && i < times.size(); ++i)
        times[i] -= times[0];
    if (!times.empty())
        times[0] = 0;
    return ok ? times : std::vector<double>();
}

long long ffprobeFrameCount(const QString& path)
{
    bool ok = false;
    // A damaged file makes ffprobe complain and fail, yet it still counts what it decoded.
    const QByteArray out = run(QStringLiteral("ffprobe"),
                               {"-v", "quiet", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                "stream=nb_read_frames", "-of", "csv=p=0", path},
                               &ok);
    // The parse decides the result, not `ok`: a count printed by a failing ffprobe is kept, and
    // empty output gives -1.
    bool number = false;
    const long long count = out.trimmed().toLongLong(&number);
    return number ? count : -1;
}

bool remuxWithDisplayMatrix(const QString& from, const QString& to, int degrees, bool mirrored)
{
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, QFile::encodeName(from).constData(), nullptr, nullptr) < 0)
        return false;
    AVFormatContext* output = nullptr;
    bool ok = avformat_find_stream_info(input, nullptr) >= 0 &&
              avformat_alloc_output_context2(&output, nullptr, nullptr, QFile::encodeName(to).constData()) >= 0;
    for (unsigned i = 0; ok && i < input->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(output, nullptr);
        ok = stream && avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar) >= 0;
        if (!ok)
            break;
        // A codec tag belongs to its container; zero lets the output format choose its own instead
        // of refusing the input's.
        stream->codecpar->codec_tag = 0;
        stream->time_base = input->streams[i]->time_base;
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        ok = matrix != nullptr;
        if (ok) {
            // Setting the rotation overwrites the whole matrix, so the mirror has to come after
            // it.
            av_display_rotation_set(matrix, degrees);
            if (mirrored)
                av_display_matrix_flip(matrix, 1, 0);
        }
    }
    ok = ok && avio_open(&output->pb, QFile::encodeName(to).constData(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(output, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    while (ok && av_read_frame(input, packet) >= 0) {
        // Writing the header may change the output's time base. From 1/25 to 1/12800, for example,
        // timestamp 3 becomes 1536.
        av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base,
                             output->streams[packet->stream_index]->time_base);
        ok = av_interleaved_write_frame(output, packet) >= 0;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // The trailer may only follow a header that was written, so it is skipped after a failure.
    if (ok)
        ok = av_write_trailer(output) >= 0;
    // Freeing the context does not close a file opened with avio_open(), so that comes first,
    // while `output` still exists.
    if (output && output->pb)
        avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
    return ok;
}

bool writeAviWithDamagedFrame(const QString& to, int frames, int damaged)
{
    const QString intact = to + QStringLiteral(".intact.avi");
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25", "-frames:v", QString::number(frames), "-c:v", "png", intact}))
        return false;
    QFile source(intact);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = source.readAll();
    source.remove();
    // Each frame is an AVI chunk "00dc", its size, then the PNG; hit the PNG past its header.
    int chunk = -1;
    // Each search starts one byte after the previous hit: for `damaged` 2 it runs three times and
    // stops at the third chunk.
    for (int k = 0; k <= damaged; ++k)
        chunk = bytes.indexOf("00dc", chunk + 1);
    // Skips 8 bytes of tag and size, then 60 of the PNG. With the chunk at 5000, bytes 5068 to
    // 5267 are overwritten and must all exist.
    if (chunk < 0 || chunk + 8 + 60 + 200 > bytes.size())
        return false;
    // Bytes are replaced in place, so the file's length and the chunk sizes it records stay valid.
    for (int i = 0; i < 200; ++i)
        bytes[chunk + 8 + 60 + i] = static_cast<char>(0x5a ^ i);
    QFile out(to);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

} // namespace videofixtures
