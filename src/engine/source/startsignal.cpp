/*
 * Turns a sound track into one mono stream of timed samples and searches it in two passes. The
 * first pass reduces the whole track to levels of about a millisecond, from which the noise and
 * the first loud block follow. The second opens and decodes the file again and looks at single
 * samples around that block. Both passes take their times from the same decoding loop, so a
 * block's start found in the first also fits the second. Cancelling leaves the result not found.
 */
#include "source/startsignal.h"

#include "source/videofile.h"
#include "source/videoprobe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {
// A block far above the noise: this many times its level, and at least this loud.
constexpr double onsetFactor = 8;
// Keeps the threshold above zero on a nearly silent track: noise of 0.0001 would give 0.0008 and
// is raised to 0.001, while noise of 0.01 gives 0.08.
constexpr double quietestSignal = 1e-3;

// FFmpeg's closing functions take the address of a pointer and null it; here that is the deleter's
// own copy, which suits unique_ptr.
struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Sample `index` of a decoded frame, its channels averaged, full scale 1.
double monoSample(const AVFrame& frame, int index)
{
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int channels = std::max(1, frame.ch_layout.nb_channels);
    const bool planar = av_sample_fmt_is_planar(format);
    double sum = 0;
    for (int c = 0; c < channels; ++c) {
        // Planar formats keep each channel in its own plane. Interleaved ones share the first:
        // sample 3 of channel 1 in stereo is element 3 * 2 + 1 = 7.
        const uint8_t* data = planar ? frame.extended_data[c] : frame.extended_data[0];
        const int at = planar ? index : index * channels + c;
        switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8: sum += (data[at] - 128) / 128.0; break;
        case AV_SAMPLE_FMT_S16: sum += reinterpret_cast<const int16_t*>(data)[at] / 32768.0; break;
        case AV_SAMPLE_FMT_S32: sum += reinterpret_cast<const int32_t*>(data)[at] / 2147483648.0; break;
        case AV_SAMPLE_FMT_S64: sum += static_cast<double>(reinterpret_cast<const int64_t*>(data)[at]) / 9.2233720368547758e18; break;
        case AV_SAMPLE_FMT_FLT: sum += reinterpret_cast<const float*>(data)[at]; break;
        case AV_SAMPLE_FMT_DBL: sum += reinterpret_cast<const double*>(data)[at]; break;
        default: break;
        }
    }
    return sum / channels;
}

// The file's first sound track, decoded from its start; each sample goes to `take` with its time
// in seconds of the video stream's clock. `take` returns false to stop.
struct SoundTrack {
    std::unique_ptr<AVFormatContext, FormatCloser> input;
    std::unique_ptr<AVCodecContext, CodecFreer> decoder;
    int stream = -1;
    double videoStart = 0;
    QString error;

    bool open(const QString& path)
    {
        AVFormatContext* opened = nullptr;
        int result = openLocalFile(&opened, localPath(path));
        // Owned before the result is looked at, so every return below closes it; a failed open
        // leaves null here.
        input.reset(opened);
        if (result >= 0)
            result = avformat_find_stream_info(opened, nullptr);
        if (result < 0) {
            error = QStringLiteral("its sound cannot be read (%1)").arg(QString::fromStdString(libraryReason(result)));
            return false;
        }
        const AVCodec* codec = nullptr;
        stream = av_find_best_stream(opened, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream < 0 || !codec) {
            error = stream == AVERROR_STREAM_NOT_FOUND || stream < 0 ? QStringLiteral("it has no sound")
                                                                    : QStringLiteral("its sound cannot be decoded");
            return false;
        }
        videoStart = videoStreamStart(opened);
        decoder.reset(avcodec_alloc_context3(codec));
        if (!decoder || avcodec_parameters_to_context(decoder.get(), opened->streams[stream]->codecpar) < 0 ||
            avcodec_open2(decoder.get(), codec, nullptr) < 0) {
            error = QStringLiteral("its sound cannot be decoded");
            return false;
        }
        // Packets of the other streams, the video above all, are not needed and may be dropped by
        // the demuxer.
        for (unsigned k = 0; k < opened->nb_streams; ++k)
            opened->streams[k]->discard = static_cast<int>(k) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        return true;
    }

    // Reads on from where the container stands up to its end, so a SoundTrack serves for one pass.
    // Needs a successful open().
    void decode(const std::atomic<bool>* cancel, const std::function<bool(double seconds, double sample)>& take)
    {
        std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
        std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
        const AVRational base = input->streams[stream]->time_base;
        double next = -1; // the time of the next sample, where frames carry none
        bool going = true;
        const auto drain = [&] {
            while (going && avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
                const int rate = frame->sample_rate > 0 ? frame->sample_rate : decoder->sample_rate;
                const int64_t stamp = frame->best_effort_timestamp;
                // With a time base of 1/48000, stamp 96000 is 2 s; if the video starts at 0.5 s,
                // the sample's time is 1.5 s. Sound from before the first picture gets a negative
                // time. A first frame without a stamp starts at 0.
                const double start = stamp != AV_NOPTS_VALUE ? static_cast<double>(stamp) * av_q2d(base) - videoStart
                                                             : std::max(0.0, next);
                for (int n = 0; going && n < frame->nb_samples; ++n)
                    going = take(start + static_cast<double>(n) / rate, monoSample(*frame, n));
                next = start + static_cast<double>(frame->nb_samples) / rate;
                av_frame_unref(frame.get());
            }
        };
        while (going && !(cancel && *cancel) && av_read_frame(input.get(), packet.get()) >= 0) {
            // A packet the decoder refuses is passed over. Draining after each accepted one keeps
            // the decoder ready for the next.
            if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
                drain();
            av_packet_unref(packet.get());
        }
        // A null packet makes the decoder give up the frames it still holds; without it the
        // track's last samples could be lost.
        if (going && avcodec_send_packet(decoder.get(), nullptr) >= 0)
            drain();
    }
};
} // namespace

// Opens the decoder too, so an unreadable file or a sound that cannot be decoded also gives false.
bool hasSound(const QString& path)
{
    SoundTrack track;
    return track.open(path);
}

namespace {
// The level (RMS) of every millisecond of the track, and when each begins.
struct BlockLevels {
    std::vector<float> levels;
    // Filled at a block's first sample, levels at its last: an unfinished block at the end leaves
    // one start more than there are levels.
    std::vector<double> starts;
};

// When cancelled midway it can still return true with the levels so far, so the caller has to look
// at `cancel` itself.
bool readLevels(const QString& path, const std::atomic<bool>* cancel, BlockLevels& blocks, QString& error)
{
    SoundTrack track;
    if (!track.open(path)) {
        error = track.error;
        return false;
    }
    // 48 samples at 48000 Hz, 44 at 44100 Hz. At least 1, since a block of 0 samples would never
    // be completed.
    const int blockSamples = std::max(1, track.decoder->sample_rate / 1000);
    double energy = 0;
    int inBlock = 0;
    track.decode(cancel, [&](double seconds, double sample) {
        if (inBlock == 0)
            blocks.starts.push_back(seconds);
        energy += sample * sample;
        if (++inBlock == blockSamples) {
            blocks.levels.push_back(static_cast<float>(std::sqrt(energy / blockSamples)));
            energy = 0;
            inBlock = 0;
        }
        return true;
    });
    if (blocks.levels.empty() && !(cancel && *cancel))
        error = QStringLiteral("its sound track is empty");
    return !blocks.levels.empty();
}

// Within the loud block and the two before it, read again, the first sample that rises above
// both the noise and a tenth of the signal's peak.
bool findOnset(const QString& path, const std::atomic<bool>* cancel, const BlockLevels& blocks, size_t block,
               StartSignal& signal)
{
    // The onset may begin too softly to lift the block it starts in over the threshold, so the two
    // blocks before are looked at as well.
    const double from = blocks.starts[block >= 2 ? block - 2 : 0];
    const double loudFrom = blocks.starts[block];
    const double to = loudFrom + 0.006;
    std::vector<std::pair<double, double>> near;
    SoundTrack again;
    if (!again.open(path)) {
        signal.error = again.error;
        return false;
    }
    again.decode(cancel, [&](double seconds, double sample) {
        if (seconds >= from)
            near.emplace_back(seconds, sample);
        return seconds < to;
    });
    double peak = 0;
    // Earlier samples are left out: the peak has to be the signal's own.
    for (const auto& [seconds, sample] : near)
        if (seconds >= loudFrom)
            peak = std::max(peak, std::fabs(sample));
    // With noise 0.01, a peak of 0.8 gives 0.08 and a peak of 0.3 gives 0.05, where the noise
    // decides.
    const double rise = std::max(5 * signal.noiseLevel, 0.1 * peak);
    const auto first = std::find_if(near.begin(), near.end(), [&](const auto& at) { return std::fabs(at.second) >= rise; });
    // The loud block's RMS is over eight times the noise and its peak is no lower, so `rise` stays
    // below that peak; finding nothing means this reading ended before the block, as when
    // cancelled.
    if (first == near.end()) {
        signal.error = QStringLiteral("its sound could not be read again");
        return false;
    }
    signal.seconds = first->first;
    signal.signalLevel = peak;
    return true;
}
} // namespace

QString SignalSearch::words() const
{
    const auto seconds = [](double at) { return QStringLiteral("%1 s").arg(at, 0, 'f', 3); };
    if (isWhole())
        return QString();
    if (std::isinf(to))
        return QStringLiteral("after ") + seconds(from);
    if (std::isinf(from))
        return QStringLiteral("before ") + seconds(to);
    return QStringLiteral("between %1 and %2").arg(seconds(from), seconds(to));
}

StartSignal findStartSignal(const QString& path, const std::atomic<bool>* cancel, const SignalSearch& search)
{
    StartSignal signal;
    BlockLevels blocks;
    // Levels of a cancelled reading cover only part of the track, so they are not searched.
    if (!readLevels(path, cancel, blocks, signal.error) || (cancel && *cancel))
        return signal;
    // The noise is the level most of the quiet stretches keep: a tenth of the blocks are quieter,
    // however long the signal itself (a beep held for seconds) lasts.
    std::vector<float> sorted = blocks.levels;
    // Of 10000 blocks this is the one at index 1000; below ten blocks it is the quietest. The
    // selection reorders a copy because the search below needs the levels in time order.
    const auto tenth = sorted.begin() + static_cast<long>(sorted.size() / 10);
    std::nth_element(sorted.begin(), tenth, sorted.end());
    signal.noiseLevel = *tenth;
    const double threshold = std::max(onsetFactor * signal.noiseLevel, quietestSignal);
    size_t loud = 0;
    // The first block in time that passes wins, not the loudest. One that starts exactly at
    // `search.to` is outside.
    while (loud < blocks.levels.size() &&
           (blocks.levels[loud] <= threshold || blocks.starts[loud] < search.from || blocks.starts[loud] >= search.to))
        ++loud;
    if (loud == blocks.levels.size()) {
        signal.error = search.isWhole() ? QStringLiteral("no sound in it rises clearly above its noise")
                                        : QStringLiteral("no sound %1 rises clearly above its noise").arg(search.words());
        return signal;
    }
    // findOnset() reads the noise level set above and fills in the rest of the signal.
    signal.found = findOnset(path, cancel, blocks, loud, signal);
    return signal;
}
