/*
 * Encodes RGB frames into a video file through libavcodec and libavformat, with all output going
 * to an OutputFile that puts the file in place only on commit. open() prepares the file, muxer,
 * video stream, sound stream and header in that order. write() converts a frame into the one
 * reused picture, and encode() drains the packets it yields, copying the sound up to each packet's
 * time first. finish() flushes the encoder, adds the rest of the sound and the trailer, and
 * commits. Failures are kept in `error` by failed(), and every start begins with discard(), so a
 * half-made state never carries over.
 */
#include "video/videoencoder.h"

#include "source/videofile.h"
#include "video/videocodecinfo.h"

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <opencv2/imgproc.hpp>

#include <array>
#include <cstring>

namespace {
// The muxer is named here because libavformat is never given the path to guess from: .mkv, for
// one, is "matroska" to it.
struct Container {
    const char* extension;
    const char* format;      // libavformat's muxer
    VideoCodec defaultCodec; // when none is asked
};

// The table is static, so the pointers containerFor() hands out stay valid. Its order is the order
// in which messages list the extensions.
const std::array<Container, 4>& containers()
{
    static const std::array<Container, 4> table{{
        {"mp4", "mp4", VideoCodec::H264},
        {"mkv", "matroska", VideoCodec::H264},
        {"mov", "mov", VideoCodec::H264},
        {"webm", "webm", VideoCodec::Vp9},
    }};
    return table;
}

// `codec` must have a row, so resolve Default with codecFor() first. The extensions are compared
// by content, as the two tables hold separate strings.
bool takes(const Container& container, VideoCodec codec)
{
    for (const char* extension : VideoCodecInfo::of(codec).containers)
        if (std::strcmp(extension, container.extension) == 0)
            return true;
    return false;
}

const Container* containerFor(const QString& path)
{
    // Only what follows the last dot counts, in any case: "a.b.MP4" gives "mp4". A path with no
    // extension gives an empty text, which matches no row.
    const QString extension = QFileInfo(path).suffix().toLower();
    for (const Container& container : containers())
        if (extension == QLatin1String(container.extension))
            return &container;
    return nullptr;
}

QString codecName(VideoCodec codec)
{
    return QLatin1String(VideoCodecInfo::of(codec).name);
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
// The callback's data pointer is const from libavformat 61 on; the body is shared by both
// signatures.
int writeToFile(void* opaque, const uint8_t* data, int size)
#else
int writeToFile(void* opaque, uint8_t* data, int size)
#endif
{
    // libavformat expects the count of bytes taken or a negative error, so a successful write
    // reports the whole size.
    return static_cast<OutputFile*>(opaque)->write(data, static_cast<size_t>(size)) ? size : AVERROR(EIO);
}

int readFromFile(void* opaque, uint8_t* data, int size)
{
    const long long got = static_cast<OutputFile*>(opaque)->read(data, static_cast<size_t>(size));
    // A read of 0 bytes is the end of the file, which libavformat wants as AVERROR_EOF and not as
    // 0.
    return got > 0 ? static_cast<int>(got) : got == 0 ? AVERROR_EOF : AVERROR(EIO);
}

int64_t seekInFile(void* opaque, int64_t offset, int whence)
{
    auto* file = static_cast<OutputFile*>(opaque);
    long long to = offset;
    // AVSEEK_FORCE is a flag that can be added to any origin, so it is masked off first.
    // AVSEEK_SIZE asks for the size and must not move the position. SEEK_SET falls to the default,
    // where `offset` is already the place to go.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return file->size();
    case SEEK_CUR:
        to = file->position() + offset;
        break;
    case SEEK_END:
        to = file->size() + offset;
        break;
    default:
        break;
    }
    return file->seek(to) ? to : AVERROR(EIO);
}
} // namespace

VideoEncoder::VideoEncoder() = default;

VideoEncoder::~VideoEncoder()
{
    discard();
}

QString VideoEncoder::outputProblem(const QString& path, VideoCodec codec)
{
    const Container* container = containerFor(path);
    if (!container)
    {
        QStringList extensions;
        for (const Container& known : containers())
            extensions << QLatin1Char('.') + QLatin1String(known.extension);
        // The last extension is taken off to stand after "or": ".mp4, .mkv, .mov or .webm".
        const QString last = extensions.takeLast();
        return QStringLiteral("The video '%1' must end in %2 or %3, which name its container.")
            .arg(path, extensions.join(QStringLiteral(", ")), last);
    }
    // Default is resolved first because takes() and codecName() need a codec with a row.
    const VideoCodec written = codecFor(path, codec);
    if (takes(*container, written))
        return QString();
    QStringList extensions;
    for (const Container& other : containers())
        if (takes(other, written))
            extensions << QLatin1Char('.') + QLatin1String(other.extension);
    return QStringLiteral("%1 video goes in %2, not .%3.")
        .arg(codecName(written), extensions.join(QStringLiteral(" or ")), QLatin1String(container->extension));
}

VideoCodec VideoEncoder::codecFor(const QString& path, VideoCodec asked)
{
    if (asked != VideoCodec::Default)
        return asked;
    const Container* container = containerFor(path);
    // An unknown extension still gets a real codec, so the answer can be given to
    // VideoCodecInfo::of(); refusing the extension is outputProblem()'s work.
    return container ? container->defaultCodec : VideoCodec::H264;
}

cv::Size VideoEncoder::encodedSize(cv::Size frame, VideoCodec codec)
{
    if (VideoCodecInfo::of(codec).lossless)
        return frame;
    // Clearing the lowest bit rounds an odd side down: 1921 x 1081 becomes 1920 x 1080.
    // fillFrame() cuts the frame to match.
    return cv::Size(frame.width & ~1, frame.height & ~1);
}

Failure VideoEncoder::failed(const QString& what, int code)
{
    // A write the disk refused says so itself; the library only knows it failed.
    error = Failure(file && !file->errorString().isEmpty() ? file->errorString()
                    : code != 0 ? what + QStringLiteral(": ") + QString::fromStdString(libraryReason(code))
                                : what);
    // Kept so that finish() after a failed open() can give this cause and not merely say that the
    // video is not open.
    return error;
}

Failure VideoEncoder::open(const QString& path, cv::Size frame, double frameRate, const SlitVideoSettings& settings,
                        const SoundSource& sound)
{
    // A Failure tests true when something went wrong. Only a header refused because of an
    // experimental sound sets soundRefused, so any other failure is returned without a second try.
    Failure notStarted = start(path, frame, frameRate, settings, sound);
    if (!notStarted || !soundRefused)
        return notStarted;
    // A sound the container takes only as an experiment (FLAC or Opus in MP4): the video without it.
    const QString refused = QStringLiteral("its sound (%1) does not go in %2; the video has none")
                                .arg(audio.codecName(), QLatin1String(containerFor(path)->extension));
    // The muxer already holds the sound's stream, so the whole start is made again. This closes
    // `audio`, which is why the remark with its codec's name is built beforehand.
    if (Failure alsoNot = start(path, frame, frameRate, settings, SoundSource()))
        return alsoNot;
    // Set only now, since start() clears the note.
    note = refused;
    return Failure::none();
}

Failure VideoEncoder::start(const QString& path, cv::Size frame, double frameRate, const SlitVideoSettings& settings,
                         const SoundSource& sound)
{
    // Drops whatever an earlier file left, so one encoder can be opened again after a finished or
    // failed video.
    discard();
    error = Failure::none();
    note.clear();
    soundRefused = false;
    written = 0;
    // One before the first tick, so that the first frame may have time 0.
    lastPts = -1;
    const Container* container = containerFor(path);
    if (!container)
        return failed(outputProblem(path, settings.codec), 0);
    quietLibraryLog();
    file = std::make_unique<OutputFile>(path);
    if (!file->open())
        return failed(file->errorString(), 0);
    if (const int made = avformat_alloc_output_context2(&muxer, nullptr, container->format, nullptr); made < 0)
        return failed(QStringLiteral("cannot start the container"), made);
    // Both streams have to be added before the header is written, the video's first.
    if (Failure codecRefused = openCodec(frame, frameRate, settings, codecFor(path, settings.codec)))
        return codecRefused;
    // A sound that cannot be opened or added does not stop the video: withSound just stays false.
    withSound = !sound.path.isEmpty() && openSound(sound, QLatin1String(container->extension));
    constexpr int bufferSize = 1 << 16;
    // The buffer must come from av_malloc(), as libavformat may free it and put another in its
    // place.
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    io = buffer ? avio_alloc_context(buffer, bufferSize, 1, file.get(), readFromFile, writeToFile, seekInFile) : nullptr;
    if (!io) {
        // With no context made, the buffer still belongs to this function; av_free() accepts null.
        av_free(buffer);
        return failed(QStringLiteral("out of memory"), 0);
    }
    muxer->pb = io;
    // Tells libavformat that the I/O context is the caller's; close() frees it.
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (const int started = avformat_write_header(muxer, nullptr); started < 0) {
        // Without a sound of ours in the muxer a second try would change nothing, so the code
        // alone is not enough.
        soundRefused = withSound && started == AVERROR_EXPERIMENTAL;
        return failed(QStringLiteral("cannot start the file"), started);
    }
    // From here finish() may write a trailer, which is valid only after a header.
    headerWritten = true;
    return Failure::none();
}

Failure VideoEncoder::openCodec(cv::Size frame, double frameRate, const SlitVideoSettings& settings, VideoCodec chosen)
{
    const VideoCodecInfo& info = VideoCodecInfo::of(chosen);
    const AVCodec* encoder = avcodec_find_encoder_by_name(info.encoder);
    // Which encoders exist depends on how the FFmpeg libraries were built, so this can fail on one
    // machine and not on another.
    if (!encoder)
        return failed(QStringLiteral("FFmpeg's libraries here have no %1 encoder").arg(codecName(chosen)), 0);
    stream = avformat_new_stream(muxer, nullptr);
    codec = avcodec_alloc_context3(encoder);
    packet = av_packet_alloc();
    picture = av_frame_alloc();
    if (!stream || !codec || !packet || !picture)
        return failed(QStringLiteral("out of memory"), 0);
    const cv::Size size = encodedSize(frame, chosen);
    // The last argument bounds the fraction's terms, with room for rates such as 30000/1001 to be
    // held exactly. A rate of zero or less becomes 25.
    const AVRational rate = av_d2q(frameRate > 0 ? frameRate : 25, 1001000);
    codec->width = size.width;
    codec->height = size.height;
    // One tick lasts one frame, so the times given to the codec are frame numbers: at 25 a second,
    // tick 50 is second 2.
    codec->time_base = av_inv_q(rate);
    codec->framerate = rate;
    // 0 lets libavcodec choose the number of threads.
    codec->thread_count = 0;
    AVDictionary* options = nullptr;
    if (info.lossless) {
        // Lossless RGB (FFV1 takes 8-bit RGB packed, the fourth byte unused), tagged as sRGB.
        codec->pix_fmt = AV_PIX_FMT_BGR0;
        codec->colorspace = AVCOL_SPC_RGB;
        codec->color_trc = AVCOL_TRC_IEC61966_2_1;
        codec->color_range = AVCOL_RANGE_JPEG;
        // FFV1's version 3, whose slices can carry the checksums that slicecrc turns on.
        codec->level = 3;
        av_dict_set(&options, "slicecrc", "1", 0);
    } else {
        // Limited range 4:2:0 in the matrix players assume for the frame's size when a file is
        // not tagged: BT.709 for HD, BT.601 below, and tagged so. OpenCV's conversion (a few
        // times faster than the scaler's from packed RGB) knows only BT.601; HD goes through
        // the scaler with BT.709's coefficients.
        codec->pix_fmt = AV_PIX_FMT_YUV420P;
        // The tag and the choice of converter below test the same encoded size; if they differed,
        // players would decode with the wrong matrix.
        codec->colorspace = isHd(size) ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        codec->color_trc = AVCOL_TRC_BT709;
        codec->color_range = AVCOL_RANGE_MPEG;
        if (isHd(size)) {
            // The size stays the same: only the colours are converted and the chroma halved.
            hdScaler = sws_getContext(size.width, size.height, AV_PIX_FMT_RGB24, size.width, size.height, AV_PIX_FMT_YUV420P,
                                      SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
            if (!hdScaler)
                return failed(QStringLiteral("out of memory"), 0);
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            // Full range in (1), limited range out (0), so white 255 becomes a Y of 235.
            // Brightness is unchanged at 0; contrast and saturation are 1.0 in 16.16 fixed point.
            sws_setColorspaceDetails(hdScaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        }
        // A negative crf means none was asked for. The lossless codecs, which have no default
        // either, took the other branch.
        av_dict_set_int(&options, "crf", settings.crf >= 0 ? settings.crf : info.defaultCrf, 0);
        if (chosen == VideoCodec::Vp9) {
            codec->bit_rate = 0; // quality alone, as crf asks
            av_dict_set(&options, "row-mt", "1", 0);
            av_dict_set(&options, "deadline", "good", 0);
            av_dict_set(&options, "cpu-used", "4", 0);
        }
        if (info.takesPreset && !settings.preset.isEmpty())
            av_dict_set(&options, "preset", settings.preset.toUtf8().constData(), 0);
    }
    // One tag serves both branches, as sRGB has the primaries of BT.709.
    codec->color_primaries = AVCOL_PRI_BT709;
    // Some containers keep the codec's headers once for the whole file and not in the packets. The
    // encoder must know this before it is opened.
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int opened = avcodec_open2(codec, encoder, &options);
    // avcodec_open2() leaves the options it did not use in the dictionary, so it is freed before
    // the result is looked at.
    av_dict_free(&options);
    if (opened < 0)
        return failed(QStringLiteral("the %1 encoder cannot start").arg(codecName(chosen)), opened);
    // Copied after the encoder is opened, since opening it fills in the headers the container
    // stores.
    if (const int copied = avcodec_parameters_from_context(stream->codecpar, codec); copied < 0)
        return failed(QStringLiteral("the %1 encoder cannot start").arg(codecName(chosen)), copied);
    // Only a proposal: avformat_write_header() may choose another time base, so encode() converts
    // every packet.
    stream->time_base = codec->time_base;
    stream->avg_frame_rate = rate;
    picture->format = codec->pix_fmt;
    picture->width = size.width;
    picture->height = size.height;
    // The buffer's layout follows from the format and size, which must therefore be set first.
    if (const int made = av_frame_get_buffer(picture, 0); made < 0)
        return failed(QStringLiteral("out of memory"), made);
    return Failure::none();
}

bool VideoEncoder::openSound(const SoundSource& sound, const QString& container)
{
    // Each step is handed `note`, which soundNote() shows, and a false from either leaves the
    // video silent.
    if (!audio.open(sound.path, sound.startSeconds, note))
        return false;
    return audio.addTo(muxer, container, note);
}

Failure VideoEncoder::fillFrame(const cv::Mat& rgb)
{
    // The encoder may still hold the last frame's buffer. This gives the picture its own again;
    // otherwise the new pixels would overwrite a frame waiting to be encoded.
    if (const int ready = av_frame_make_writable(picture); ready < 0)
        return failed(QStringLiteral("out of memory"), ready);
    if (picture->format == AV_PIX_FMT_BGR0) {
        // A view of the picture's own memory, with its row stride. As its size and type already
        // fit, cvtColor() writes into it directly and allocates nothing.
        cv::Mat packed(picture->height, picture->width, CV_8UC4, picture->data[0], static_cast<size_t>(picture->linesize[0]));
        cv::cvtColor(rgb(cv::Rect(0, 0, picture->width, picture->height)), packed, cv::COLOR_RGB2BGRA);
    } else if (hdScaler) {
        const cv::Mat shown = rgb(cv::Rect(0, 0, picture->width, picture->height));
        const uint8_t* const planes[] = {shown.data};
        const int strides[] = {static_cast<int>(shown.step[0])};
        sws_scale(hdScaler, planes, strides, 0, picture->height, picture->data, picture->linesize);
    } else {
        // I420: the Y plane, then U and V at half size, one block.
        cv::cvtColor(rgb(cv::Rect(0, 0, picture->width, picture->height)), i420, cv::COLOR_RGB2YUV_I420);
        const int width = picture->width;
        const int height = picture->height;
        // For 640 x 480, Y takes 307200 bytes, so U starts there, and V starts 76800 bytes (320 x
        // 240) later, at 384000.
        const uint8_t* y = i420.data;
        const uint8_t* u = y + static_cast<ptrdiff_t>(width) * height;
        const uint8_t* v = u + static_cast<ptrdiff_t>(width / 2) * (height / 2);
        // Copied row by row because the picture's rows may be padded for alignment, while those of
        // `i420` are packed.
        for (int row = 0; row < height; ++row)
            std::memcpy(picture->data[0] + static_cast<ptrdiff_t>(row) * picture->linesize[0], y + static_cast<ptrdiff_t>(row) * width,
                        static_cast<size_t>(width));
        for (int row = 0; row < height / 2; ++row) {
            std::memcpy(picture->data[1] + static_cast<ptrdiff_t>(row) * picture->linesize[1],
                        u + static_cast<ptrdiff_t>(row) * (width / 2), static_cast<size_t>(width / 2));
            std::memcpy(picture->data[2] + static_cast<ptrdiff_t>(row) * picture->linesize[2],
                        v + static_cast<ptrdiff_t>(row) * (width / 2), static_cast<size_t>(width / 2));
        }
    }
    return Failure::none();
}

Failure VideoEncoder::write(const cv::Mat& rgb, double seconds)
{
    if (!codec)
        return failed(QStringLiteral("the video is not open"), 0);
    if (Failure unfilled = fillFrame(rgb))
        return unfilled;
    // On the codec's clock, after the frame before whatever the rounding.
    const long long at = seconds >= 0 ? std::llround(seconds / av_q2d(codec->time_base)) : written;
    // Times must strictly grow. At 25 a second, frames at 0.48 and 0.49 s both round to tick 12,
    // so the second gets 13. With no time given the frame count stands in: after ticks 0 and 10 it
    // is 2, and 11 wins.
    picture->pts = std::max(at, lastPts + 1);
    if (Failure unencoded = encode(picture))
        return unencoded;
    lastPts = picture->pts;
    ++written;
    return Failure::none();
}

Failure VideoEncoder::encode(AVFrame* frame)
{
    // A null frame puts the encoder into draining, after which it takes no more frames.
    if (const int sent = avcodec_send_frame(codec, frame); sent < 0)
        return failed(QStringLiteral("the encoder refused a frame"), sent);
    // One frame can yield no packet, while the codec holds it back, or several. Reading until
    // EAGAIN leaves the encoder ready for the next frame; AVERROR_EOF ends the draining.
    for (;;) {
        const int received = avcodec_receive_packet(codec, packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return Failure::none();
        if (received < 0)
            return failed(QStringLiteral("the encoder failed"), received);
        // From frame ticks to the muxer's own: with a stream in milliseconds, tick 3 at 25 a
        // second becomes 120. It must come before the sound's time is worked out from the packet.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The sound up to this picture goes first, so that the two stay interleaved.
        if (withSound)
            if (const Failure uncopied = audio.copyUntil(static_cast<double>(packet->pts) * av_q2d(stream->time_base), muxer))
                return failed(QStringLiteral("cannot copy the sound: ") + uncopied.message(), 0);
        // The muxer takes over the packet's data and leaves it blank, so the same packet serves
        // the next round.
        if (const int muxed = av_interleaved_write_frame(muxer, packet); muxed < 0)
            return failed(QStringLiteral("cannot write the video"), muxed);
    }
}

Failure VideoEncoder::finish(double soundSeconds, bool replaceExisting, const std::function<void()>& committed)
{
    if (!headerWritten)
        return error ? error : failed(QStringLiteral("the video is not open"), 0);
    if (Failure unencoded = encode(nullptr))
        return unencoded;
    // The sound between the last picture's packet and the video's end, which encode() had no
    // packet to bring along.
    if (withSound)
        if (const Failure uncopied = audio.copyUntil(soundSeconds, muxer))
            return failed(QStringLiteral("cannot copy the sound: ") + uncopied.message(), 0);
    if (const int ended = av_write_trailer(muxer); ended < 0)
        return failed(QStringLiteral("cannot end the video"), ended);
    // The last bytes may still be in the I/O buffer. A write refused here shows only in io->error,
    // so it is checked before the commit.
    avio_flush(io);
    if (io->error < 0)
        return failed(QStringLiteral("cannot write the video"), io->error);
    headerWritten = false;
    if (!file->commit(replaceExisting, committed))
        return failed(file->errorString(), 0);
    // The I/O context points to `file`, so it goes first.
    close();
    file.reset();
    return Failure::none();
}

// The free functions accept null, so this works after a start stopped at any step, and twice in a
// row.
void VideoEncoder::close()
{
    sws_freeContext(hdScaler);
    hdScaler = nullptr;
    avcodec_free_context(&codec);
    av_frame_free(&picture);
    av_packet_free(&packet);
    if (io) {
        // Freed through the context, as libavformat may have replaced the buffer start()
        // allocated.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    avformat_free_context(muxer);
    muxer = nullptr;
    // The stream belonged to the muxer and went with it.
    stream = nullptr;
    withSound = false;
    headerWritten = false;
    audio.close();
}

void VideoEncoder::discard()
{
    // First, while the file that the I/O context points to still exists.
    close();
    if (file)
        file->discard();
    file.reset();
}
