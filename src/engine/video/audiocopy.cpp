/*
 * Moves compressed sound packets from one file to another, shifting their times so that the chosen
 * start becomes zero. A successful open() comes first, then addTo() makes the output stream, then
 * copyUntil() is called with rising times. A packet too late for one call is held for the next.
 * When addTo() refuses, it closes the input and copyUntil() has nothing to do.
 */
#include "video/audiocopy.h"

#include "source/videoprobe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {
double secondsOf(int64_t timestamp, AVRational base)
{
    return static_cast<double>(timestamp) * av_q2d(base);
}
} // namespace

AudioCopy::~AudioCopy()
{
    close();
}

void AudioCopy::close()
{
    // Both calls accept null and reset their pointer, so closing twice does no harm. `source` is
    // freed with the input, while `copy` belongs to the output and is merely forgotten.
    av_packet_free(&packet);
    avformat_close_input(&input);
    source = nullptr;
    copy = nullptr;
}

bool AudioCopy::open(const QString& path, double startSeconds, QString& note)
{
    close();
    int result = openLocalFile(&input, localPath(path));
    if (result >= 0)
        result = avformat_find_stream_info(input, nullptr);
    if (result < 0) {
        note = QStringLiteral("its sound cannot be read (%1)").arg(QString::fromStdString(libraryReason(result)));
        close();
        return false;
    }
    const int audio = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio < 0) {
        close();
        return false;
    }
    source = input->streams[audio];
    name = QString::fromUtf8(avcodec_get_name(source->codecpar->codec_id));
    // The frames' times count from their stream's start; the sound's are the container's.
    this->startSeconds = videoStreamStart(input) + startSeconds;
    for (unsigned k = 0; k < input->nb_streams; ++k)
        input->streams[k]->discard = static_cast<int>(k) == audio ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (startSeconds > 0) {
        // The seek takes units of the stream's time base: 12.5 s at 1/48000 is 600000. It may land
        // earlier than asked; copyUntil() drops the surplus.
        const int64_t target = static_cast<int64_t>(this->startSeconds / av_q2d(source->time_base));
        av_seek_frame(input, audio, target, AVSEEK_FLAG_BACKWARD);
    }
    packet = av_packet_alloc();
    holding = false;
    finished = false;
    return packet != nullptr;
}

bool AudioCopy::addTo(AVFormatContext* output, const QString& container, QString& note)
{
    if (!source)
        return false;
    // The answer is 1 for yes, 0 for no and negative when the muxer cannot tell; the last two both
    // count as a refusal.
    if (avformat_query_codec(output->oformat, source->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
        note = QStringLiteral("its sound (%1) does not go in %2; the video has none")
                   .arg(name, container);
        close();
        return false;
    }
    copy = avformat_new_stream(output, nullptr);
    if (!copy || avcodec_parameters_copy(copy->codecpar, source->codecpar) < 0) {
        note = QStringLiteral("its sound could not be copied; the video has none");
        close();
        return false;
    }
    // A tag from the source's container may be invalid in this one; zero lets the muxer choose.
    copy->codecpar->codec_tag = 0;
    // Just a wish: the muxer may pick another base when it writes its header, hence the rescaling
    // in copyUntil().
    copy->time_base = source->time_base;
    return true;
}

Failure AudioCopy::copyUntil(double seconds, AVFormatContext* output)
{
    if (!source || !copy)
        return Failure::none();
    const int64_t shift = static_cast<int64_t>(startSeconds / av_q2d(source->time_base));
    while (!finished) {
        if (!holding) {
            const int read = av_read_frame(input, packet);
            if (read < 0) {
                finished = true; // the end of the file, or a damaged tail: the sound stops there
                break;
            }
            if (packet->stream_index != source->index) {
                av_packet_unref(packet);
                continue;
            }
            holding = true;
        }
        const int64_t start = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const int64_t end = start + packet->duration;
        // A packet that straddles the start is kept: with a shift of 48000, one from 47500 to
        // 48524 goes out at -500.
        if (start != AV_NOPTS_VALUE && end <= shift) {
            holding = false; // before the first frame shown
            av_packet_unref(packet);
            continue;
        }
        // Leaves the packet held with its times untouched, so the shift is applied once, in the
        // call that writes it.
        if (start != AV_NOPTS_VALUE && secondsOf(start - shift, source->time_base) >= seconds)
            break;
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= shift;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= shift;
        av_packet_rescale_ts(packet, source->time_base, copy->time_base);
        packet->stream_index = copy->index;
        packet->pos = -1;
        // The write takes over the packet's data even when it fails, so nothing is held from here
        // on.
        holding = false;
        if (const int written = av_interleaved_write_frame(output, packet); written < 0)
            return Failure(QString::fromStdString(libraryReason(written)));
    }
    return Failure::none();
}
