#include "source/videofile.h"

#include "store/machinelimits.h"
#include "source/imagesequence.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>
#include <thread>

#include <sys/stat.h>

namespace {
// Sides beyond this are taken for a damaged header rather than a picture.
constexpr int maxSide = 1 << 16;
// Frames of fewer pixels than this decode fastest on one thread.
constexpr long long smallestThreadedFrame = 640LL * 360;
// Reads that fail one after another before the data is taken to have ended.
constexpr int maxFailedReads = 64;
} // namespace

VideoFile::VideoFile()
{
    quietLibraryLog();
}

VideoFile::~VideoFile()
{
    close();
}

void VideoFile::close()
{
    current.release();
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
}

std::pair<int, int> VideoFile::chosenThreads(int width, int height, int cores)
{
    cores = std::max(cores, 1);
    const long long pixels = static_cast<long long>(width) * height;
    // Below 640x360 a frame takes less time to decode than waking a frame thread and handing it
    // over costs: one thread is fastest. Above, frame threads, one per core (a further one, as
    // libavcodec's default has, only makes the threads take turns).
    if (cores == 1 || pixels < smallestThreadedFrame)
        return {1, FF_THREAD_SLICE};
    return {cores, FF_THREAD_FRAME};
}

bool VideoFile::open(const std::string& path, const DecodingOptions& options)
{
    forget();
    openedPath = path;
    openedWith = options;
    if (!openContainer(path, options) || !openDecoder(options))
        return false;
    AVStream* stream = format->streams[streamIndex];
    // A multi-page TIFF (a microscopy stack) would give its first page alone.
    if (stream->codecpar->codec_id == AV_CODEC_ID_TIFF)
        if (const int pages = ImageSequence::tiffPages(QString::fromStdString(path)); pages > 1) {
            error = "it has " + std::to_string(pages) + " pages; stacks are not read yet";
            stackRefused = true;
            close();
            return false;
        }
    readOrientation(stream);
    readInfo(stream);
    findFirstFrame();
    return true;
}

void VideoFile::forget()
{
    close();
    error.clear();
    stackRefused = false;
    firstSize = cv::Size();
    fileInfo = VideoFileInfo();
    frames = 0;
    damaged = 0;
    draining = finished = false;
    shownOrder.clear();
    keyframeNumbers.clear();
    currentNumber = -1;
    numbersCounted = true;
    frameWaiting = false;
    firstFrameWaiting = false;
    firstTimestamp = AV_NOPTS_VALUE;
    takenFirst = 0;
    takenLast = -1;
    takenStep = 1;
}

bool VideoFile::openContainer(const std::string& path, const DecodingOptions& options)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        error = libraryReason(AVERROR(errno));
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? "it is a folder" : "it is not a regular file";
        return false;
    }

    if (const int opened = openLocalFile(&format, path); opened < 0) {
        error = libraryReason(opened);
        return false;
    }
    // Finding the streams' sizes decodes a first frame of each: the pixel limit holds there too.
    std::vector<AVDictionary*> streamOptions(format->nb_streams, nullptr);
    if (options.maxPixels > 0)
        for (AVDictionary*& chosen : streamOptions)
            av_dict_set_int(&chosen, "max_pixels", options.maxPixels, 0);
    const int found = avformat_find_stream_info(format, streamOptions.empty() ? nullptr : streamOptions.data());
    for (AVDictionary*& chosen : streamOptions)
        av_dict_free(&chosen);
    if (found < 0) {
        error = libraryReason(found);
        return false;
    }
    streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (streamIndex < 0) {
        error = "no video stream";
        return false;
    }
    return true;
}

bool VideoFile::openDecoder(const DecodingOptions& options)
{
    AVStream* stream = format->streams[streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    fileInfo.codecName = avcodec_get_name(stream->codecpar->codec_id);
    fileInfo.hasSound = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream->codecpar->codec_id);
    intraOnly = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
    if (!codec) {
        error = "the video codec " + fileInfo.codecName + " cannot be decoded here";
        return false;
    }
    decoder = avcodec_alloc_context3(codec);
    packet = av_packet_alloc();
    decoded = av_frame_alloc();
    if (!decoder || !packet || !decoded || avcodec_parameters_to_context(decoder, stream->codecpar) < 0) {
        error = "not enough memory to open the video";
        return false;
    }
    // A frame thread holds frames of its own and a heap arena.
    constexpr long long addressSpacePerThread = 96LL << 20;
    const int cores = MachineLimits::workersThatFit(
        MachineLimits::cores(options.cores),
        addressSpacePerThread);
    switch (options.threading) {
    case DecoderThreading::Chosen:
        std::tie(decoder->thread_count, decoder->thread_type) =
            chosenThreads(stream->codecpar->width, stream->codecpar->height, cores);
        break;
    case DecoderThreading::LibraryDefault:
        decoder->thread_count = 0;
        decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        break;
    case DecoderThreading::OneThread:
        decoder->thread_count = 1;
        break;
    case DecoderThreading::FrameThreads:
    case DecoderThreading::SliceThreads:
        decoder->thread_count = cores;
        decoder->thread_type = options.threading == DecoderThreading::FrameThreads ? FF_THREAD_FRAME : FF_THREAD_SLICE;
        break;
    }
    decoder->pkt_timebase = stream->time_base;
    if (options.maxPixels > 0)
        decoder->max_pixels = options.maxPixels;
    int codecOpened = 0;
    const auto openDecoder = [&] { codecOpened = avcodec_open2(decoder, codec, nullptr); };
    if (options.lowPriority && decoder->thread_count != 1)
        runBelowNormalPriority(openDecoder);
    else
        openDecoder();
    // Threads the decoder cannot have (no room left for their stacks): one thread decodes.
    if ((codecOpened == AVERROR(EAGAIN) || codecOpened == AVERROR(ENOMEM)) && decoder->thread_count != 1) {
        avcodec_free_context(&decoder);
        av_packet_free(&packet);
        av_frame_free(&decoded);
        DecodingOptions alone = options;
        alone.threading = DecoderThreading::OneThread;
        return VideoFile::openDecoder(alone);
    }
    if (codecOpened < 0) {
        error = "the video codec " + fileInfo.codecName + " cannot be decoded here (" + libraryReason(codecOpened) + ")";
        return false;
    }

    return true;
}

void VideoFile::readOrientation(AVStream* stream)
{
    // The command line's automatic rotation, step for step.
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    double theta = matrix ? -std::round(av_display_rotation_get(matrix)) : 0;
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    if (std::fabs(theta - 90) < 1.0) {
        orientation.transpose = true;
        orientation.transposeMode = matrix[3] > 0 ? 0 : 1;
        fileInfo.rotationDegrees = 90;
    } else if (std::fabs(theta - 180) < 1.0) {
        orientation.hflip = matrix[0] < 0;
        orientation.vflip = matrix[4] < 0;
        fileInfo.rotationDegrees = 180;
    } else if (std::fabs(theta - 270) < 1.0) {
        orientation.transpose = true;
        orientation.transposeMode = matrix[3] < 0 ? 3 : 2;
        fileInfo.rotationDegrees = 270;
    } else if (std::fabs(theta) < 1.0) {
        orientation.vflip = matrix && matrix[4] < 0;
    }
    if (!matrix && isStill())
        readExifOrientation();

}

cv::Size VideoFile::firstFrameSize(const AVFrame* frame)
{
    // The size of the first picture decoded: later ones of another size (a broadcast recording,
    // files joined end to end) are scaled to it, as the command line scales them.
    if (firstSize.empty())
        firstSize = cv::Size(frame->width, frame->height);
    return firstSize;
}

bool VideoFile::isStill() const
{
    // Stills come through the image demuxers: image2 for a named file, *_pipe by their bytes.
    const std::string demuxer = format && format->iformat ? format->iformat->name : "";
    return demuxer == "image2" || (demuxer.size() > 5 && demuxer.compare(demuxer.size() - 5, 5, "_pipe") == 0);
}

void VideoFile::readExifOrientation()
{
    // As a photograph is shown (and Pillow's exif_transpose turns it): the stored picture turned
    // by the camera's Orientation.
    switch (ImageSequence::exifOrientation(QString::fromStdString(openedPath))) {
    case 2: orientation.hflip = true; break;
    case 3: orientation.hflip = orientation.vflip = true; fileInfo.rotationDegrees = 180; break;
    case 4: orientation.vflip = true; break;
    case 5: orientation.transpose = true; orientation.transposeMode = 0; fileInfo.rotationDegrees = 90; break;
    case 6: orientation.transpose = true; orientation.transposeMode = 1; fileInfo.rotationDegrees = 90; break;
    case 7: orientation.transpose = true; orientation.transposeMode = 3; fileInfo.rotationDegrees = 270; break;
    case 8: orientation.transpose = true; orientation.transposeMode = 2; fileInfo.rotationDegrees = 270; break;
    default: break;
    }
}

void VideoFile::readInfo(AVStream* stream)
{
    const int storedWidth = stream->codecpar->width;
    const int storedHeight = stream->codecpar->height;
    fileInfo.width = orientation.transpose ? storedHeight : storedWidth;
    fileInfo.height = orientation.transpose ? storedWidth : storedHeight;
    timeBase = av_q2d(stream->time_base);
    startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const AVRational rate = av_guess_frame_rate(format, stream, nullptr);
    fileInfo.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        fileInfo.durationSeconds = stream->duration * timeBase;
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        fileInfo.durationSeconds = format->duration / static_cast<double>(AV_TIME_BASE);
    if (!std::isfinite(fileInfo.durationSeconds) || fileInfo.durationSeconds < 0)
        fileInfo.durationSeconds = 0;
    if (stream->nb_frames > 0) {
        fileInfo.frameCount = stream->nb_frames;
    } else {
        const double estimate = fileInfo.durationSeconds * fileInfo.frameRate;
        // A header may claim any duration: keep the estimate a count that arithmetic can use.
        if (std::isfinite(estimate) && estimate > 0)
            fileInfo.frameCount = static_cast<long long>(std::min(std::round(estimate), 1e12));
    }
}

void VideoFile::findFirstFrame()
{
    // Times count from the first frame a whole decoding gives, and frames are numbered among the
    // frames it gives: packets before it that decode to nothing (a recording that starts
    // mid-stream, a cut between keyframes) are not frames, whatever the stream's start says.
    if (!decodeNext())
        return;
    if (decoded->best_effort_timestamp != AV_NOPTS_VALUE) {
        startPts = decoded->best_effort_timestamp;
        currentTime = 0;
    }
    firstTimestamp = timestampOf(decoded);
    firstFrameWaiting = true;
}

bool VideoFile::nextFrame()
{
    if (frameWaiting) {
        frameWaiting = false;
        return true;
    }
    for (;;) {
        if (firstFrameWaiting) {
            firstFrameWaiting = false; // decoded when the file was opened
            currentNumber = shownOrder.empty() ? 0 : numberOf(firstTimestamp);
        } else if (!decodeNext()) {
            return false;
        }
        if (!isTaken(currentNumber)) {
            current.release();
            return true;
        }
        if (!current.take(decoded, orientation, firstFrameSize(decoded))) {
            ++damaged;
            continue;
        }
        current.setPlace(currentTime, currentNumber, frames);
        return true;
    }
}

bool VideoFile::isTaken(long long number) const
{
    if (takenLast < 0)
        return true;
    return number >= takenFirst && number <= takenLast && (number - takenFirst) % takenStep == 0;
}

void VideoFile::takeOnly(long long first, long long last, long long step)
{
    takenFirst = std::max(0LL, first);
    takenLast = std::max(takenFirst, last);
    takenStep = std::max(1LL, step);
}

int64_t VideoFile::timestampOf(const AVFrame* frame) const
{
    return frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
}

long long VideoFile::numberOf(int64_t timestamp) const
{
    const auto found = std::lower_bound(shownOrder.begin(), shownOrder.end(), timestamp);
    return found != shownOrder.end() && *found == timestamp ? found - shownOrder.begin() : -1;
}

bool VideoFile::packetIsTaken() const
{
    if (takenLast < 0 || shownOrder.empty())
        return true;
    const int64_t timestamp = packet->pts != AV_NOPTS_VALUE || !intraOnly ? packet->pts : packet->dts;
    const long long number = numberOf(timestamp);
    return number < 0 || isTaken(number);
}

bool VideoFile::decodeNext()
{
    if (!decoder || finished)
        return false;
    current.release();
    int failedReads = 0;
    int failedFrames = 0;
    for (;;) {
        const int received = avcodec_receive_frame(decoder, decoded);
        if (received == 0) {
            if (decoded->width <= 0 || decoded->height <= 0 || decoded->width > maxSide ||
                decoded->height > maxSide) {
                ++damaged;
                av_frame_unref(decoded);
                continue;
            }
            const int64_t pts = decoded->best_effort_timestamp;
            currentTime = pts != AV_NOPTS_VALUE ? (pts - startPts) * timeBase : -1;
            currentNumber = !shownOrder.empty() ? numberOf(timestampOf(decoded))
                            : numbersCounted  ? frames
                                              : -1;
            ++frames;
            return true;
        }
        if (received == AVERROR_EOF) {
            finished = true;
            return false;
        }
        if (received == AVERROR(ENOMEM)) {
            outOfMemory = finished = true; // no frame that follows would fare better
            return false;
        }
        if (received != AVERROR(EAGAIN)) {
            // A frame the decoder could not make: skip it, and go on with what follows.
            ++damaged;
            if (++failedFrames > maxFailedReads) {
                finished = true;
                return false;
            }
            continue;
        }
        if (draining) { // nothing more will come
            finished = true;
            return false;
        }
        const int read = av_read_frame(format, packet);
        if (read < 0) {
            if (read != AVERROR_EOF && !avio_feof(format->pb) && ++failedReads <= maxFailedReads)
                continue;
            // The end of the data: have the decoder give up every frame it still holds.
            draining = true;
            avcodec_send_packet(decoder, nullptr);
            continue;
        }
        failedReads = 0;
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet);
            continue;
        }
        // A frame that will not be used is not decoded where nothing depends on it: a packet of an
        // intra-only codec is left out whole, any other is decoded only if it is a reference.
        const bool taken = packetIsTaken();
        if (!taken && intraOnly) {
            av_packet_unref(packet);
            continue;
        }
        decoder->skip_frame = taken ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
        const int sent = avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        if (sent == AVERROR(ENOMEM)) {
            outOfMemory = finished = true;
            return false;
        }
        if (sent < 0)
            ++damaged;
    }
}

bool VideoFile::indexFrames()
{
    if (!decoder)
        return false;
    // A second reading of the container, so that this one stays where it is.
    AVFormatContext* reading = nullptr;
    if (openLocalFile(&reading, openedPath) < 0)
        return false;
    std::vector<int64_t> timestamps;
    std::vector<int64_t> keyTimestamps;
    bool exact = avformat_find_stream_info(reading, nullptr) >= 0 && streamIndex < static_cast<int>(reading->nb_streams);
    AVPacket* read = exact ? av_packet_alloc() : nullptr;
    exact = exact && read;
    if (exact) {
        for (unsigned i = 0; i < reading->nb_streams; ++i)
            reading->streams[i]->discard = static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        int status = 0;
        while (exact && (status = av_read_frame(reading, read)) >= 0) {
            if (read->stream_index == streamIndex && read->size > 0) {
                // Without reordering (intra-only codecs), the decoding time is the presentation time.
                const int64_t timestamp = read->pts != AV_NOPTS_VALUE || !intraOnly ? read->pts : read->dts;
                exact = timestamp != AV_NOPTS_VALUE && !(read->flags & (AV_PKT_FLAG_CORRUPT | AV_PKT_FLAG_DISCARD));
                timestamps.push_back(timestamp);
                if (read->flags & AV_PKT_FLAG_KEY)
                    keyTimestamps.push_back(timestamp);
            }
            av_packet_unref(read);
        }
        exact = exact && status == AVERROR_EOF; // every packet, not as many as a damaged file let through
    }
    av_packet_free(&read);
    avformat_close_input(&reading);
    std::sort(timestamps.begin(), timestamps.end());
    // Packets shown before the first frame decoded give no frame.
    if (firstTimestamp != AV_NOPTS_VALUE)
        timestamps.erase(timestamps.begin(), std::lower_bound(timestamps.begin(), timestamps.end(), firstTimestamp));
    exact = exact && !timestamps.empty() && std::adjacent_find(timestamps.begin(), timestamps.end()) == timestamps.end();
    if (!exact)
        return false;
    shownOrder = std::move(timestamps);
    keyframeNumbers.clear();
    for (const int64_t timestamp : keyTimestamps)
        if (const long long number = numberOf(timestamp); number >= 0)
            keyframeNumbers.push_back(number);
    std::sort(keyframeNumbers.begin(), keyframeNumbers.end());
    return true;
}

double VideoFile::indexedFrameTime(long long number) const
{
    return (shownOrder.at(static_cast<size_t>(number)) - startPts) * timeBase;
}

long long VideoFile::firstIndexedFrameFrom(double seconds) const
{
    // Indexed times ascend: the first at or after `seconds`.
    const auto found = std::partition_point(shownOrder.begin(), shownOrder.end(), [&](int64_t timestamp) {
        return (timestamp - startPts) * timeBase < seconds;
    });
    return found - shownOrder.begin();
}

long long VideoFile::lastIndexedFrameBefore(double seconds) const
{
    return firstIndexedFrameFrom(seconds) - 1;
}

bool VideoFile::seekTo(double seconds)
{
    if (!decoder || seconds <= 0)
        return true;
    firstFrameWaiting = false;
    // A keyframe found by the container's index may still come after some of the frames wanted
    // (a B-frame shown before it, an index by decoding time): after each seek the first keyframe
    // decoded must be shown at or before the time wanted, else the seek goes further back.
    double margin = 0;
    for (int attempt = 0; attempt < 8; ++attempt, margin = std::max(1.0, 2 * margin)) {
        const double from = seconds - margin;
        if (from <= 0)
            break;
        const auto target = static_cast<int64_t>(std::floor(from / timeBase)) + startPts;
        if (av_seek_frame(format, streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
            break;
        avcodec_flush_buffers(decoder);
        draining = finished = false;
        numbersCounted = false;
        bool keySeen = false;
        bool tooLate = false;
        while (!tooLate && decodeNext()) {
            if (currentTime < 0)
                break; // frames without times: only counting from the start finds the frame wanted
            if (decoded->key_frame && currentTime <= seconds)
                keySeen = true;
            if (currentTime < seconds)
                continue;
            if (!keySeen) {
                tooLate = true;
                continue;
            }
            if (isTaken(currentNumber) && !current.take(decoded, orientation, firstFrameSize(decoded))) {
                ++damaged;
                continue;
            }
            current.setPlace(currentTime, currentNumber, frames);
            frameWaiting = true;
            return true;
        }
        if (!tooLate && currentTime >= 0 && finished && keySeen)
            return true; // no frame at or after the time: nothing left to give
        if (!tooLate)
            break;
    }
    // Back to the start: the frames are then the ones a whole decoding gives, by definition.
    reopen(openedWith);
    return false;
}

bool VideoFile::reopen(const DecodingOptions& options)
{
    std::vector<int64_t> index = std::move(shownOrder);
    std::vector<long long> keyframes = std::move(keyframeNumbers);
    const long long first = takenFirst, last = takenLast, step = takenStep;
    if (!open(std::string(openedPath), DecodingOptions(options)))
        return false;
    shownOrder = std::move(index);
    keyframeNumbers = std::move(keyframes);
    takenFirst = first;
    takenLast = last;
    takenStep = step;
    return true;
}

