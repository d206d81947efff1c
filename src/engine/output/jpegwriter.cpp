/*
 * Compresses an RGB picture into a ByteSink, reading it in strips of rows so that it need not be
 * in memory whole. libjpeg fills a fixed buffer, which the destination callbacks empty into the
 * sink. libjpeg's errors come back by longjmp, so starting, writing rows and finishing are
 * separate functions, each with its own setjmp and a bool result; encodeJpeg() turns a false into
 * an exception outside the reach of the jumps.
 */
#include "output/jpegwriter.h"

#include "output/encoderfailure.h"
#include "output/tilereader.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>
#include <memory>
#include <stdexcept>

namespace {
struct JpegErrors {
    // Must stay the first member: codec->err points here and is cast back to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's output buffer, emptied into the sink.
struct JpegDestination {
    // First for the same reason: codec->dest is cast back to reach the sink and the buffer.
    jpeg_destination_mgr manager;
    ByteSink* sink;
    JOCTET buffer[1 << 16];
};

void startJpegBuffer(j_compress_ptr codec)
{
    auto* destination = reinterpret_cast<JpegDestination*>(codec->dest);
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = sizeof destination->buffer;
}

// Called when the buffer is full. libjpeg requires all of it to be written, whatever
// free_in_buffer says at that moment, and then reset; returning TRUE tells it to go on.
boolean emptyJpegBuffer(j_compress_ptr codec)
{
    auto* destination = reinterpret_cast<JpegDestination*>(codec->dest);
    if (!destination->sink->write(destination->buffer, sizeof destination->buffer))
        ERREXIT(codec, JERR_FILE_WRITE);
    startJpegBuffer(codec);
    return TRUE;
}

void finishJpegBuffer(j_compress_ptr codec)
{
    auto* destination = reinterpret_cast<JpegDestination*>(codec->dest);
    // Only the filled part remains to be written: with 65000 of the 65536 bytes free, that is 536.
    const size_t used = sizeof destination->buffer - destination->manager.free_in_buffer;
    if (used > 0 && !destination->sink->write(destination->buffer, used))
        ERREXIT(codec, JERR_FILE_WRITE);
}

void keepJpegError(j_common_ptr codec)
{
    auto* errors = reinterpret_cast<JpegErrors*>(codec->err);
    (*codec->err->format_message)(codec, errors->message);
    // libjpeg does not allow error_exit to return. The message is formatted before the jump, while
    // the error's details are at hand.
    std::longjmp(errors->jump, 1);
}

bool startJpeg(jpeg_compress_struct* codec, JpegErrors& errors, JpegDestination* destination, cv::Size size)
{
    // A jump may only land in a function that is still running, so each of the three steps sets
    // the target anew before it calls libjpeg.
    if (setjmp(errors.jump) != 0)
        return false;
    jpeg_create_compress(codec);
    destination->manager.init_destination = startJpegBuffer;
    destination->manager.empty_output_buffer = emptyJpegBuffer;
    destination->manager.term_destination = finishJpegBuffer;
    codec->dest = &destination->manager;
    codec->image_width = static_cast<JDIMENSION>(size.width);
    codec->image_height = static_cast<JDIMENSION>(size.height);
    codec->input_components = 3;
    codec->in_color_space = JCS_RGB;
    // Needs in_color_space set beforehand, and resets quality and sampling, so both are chosen
    // after it.
    jpeg_set_defaults(codec);
    jpeg_set_quality(codec, 95, TRUE);
    // Every line of a strip is another frame: chroma kept at full resolution (4:4:4), not
    // averaged over pairs of frames as 4:2:0 would.
    for (int component = 0; component < codec->num_components; ++component) {
        codec->comp_info[component].h_samp_factor = 1;
        codec->comp_info[component].v_samp_factor = 1;
    }
    jpeg_start_compress(codec, TRUE);
    return true;
}

bool writeJpegRows(jpeg_compress_struct* codec, JpegErrors& errors, const cv::Mat& rows)
{
    // A jump runs no destructors, so nothing that owns memory is created here; the rows belong to
    // the caller.
    if (setjmp(errors.jump) != 0)
        return false;
    for (int y = 0; y < rows.rows; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(rows.ptr<JSAMPLE>(y));
        jpeg_write_scanlines(codec, &row, 1);
    }
    return true;
}

bool finishJpeg(jpeg_compress_struct* codec, JpegErrors& errors)
{
    if (setjmp(errors.jump) != 0)
        return false;
    jpeg_finish_compress(codec);
    return true;
}

void encodeJpeg(const PictureSource& source, ByteSink& sink)
{
    const cv::Size size = source.size();
    EncoderFailure::requireSidesAtMost(size, JpegWriter::maxSide, "JPEG");
    jpeg_compress_struct codec {};
    JpegErrors errors {};
    // Fills in all the standard handlers, hence before error_exit is replaced. The codec needs its
    // error manager even while it is being created.
    codec.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = keepJpegError;
    auto destination = std::make_unique<JpegDestination>();
    destination->sink = &sink;
    // Frees libjpeg's memory on every way out, including an exception from source.read(). The
    // codec starts zeroed, so this also works if creation failed early.
    struct Release {
        jpeg_compress_struct& codec;
        ~Release() { jpeg_destroy_compress(&codec); }
    } release{codec};
    bool written = startJpeg(&codec, errors, destination.get(), size);
    const int step = TileReader::rowsPerRead(size.width);
    // The last strip may be shorter: a height of 250 with a step of 100 gives 100, 100 and 50
    // rows. The first failure stops the reading.
    for (int y = 0; written && y < size.height; y += step)
        written = writeJpegRows(&codec, errors, source.read(cv::Rect(0, y, size.width, std::min(step, size.height - y))));
    if (!(written && finishJpeg(&codec, errors)))
        throw EncoderFailure::of(sink, "JPEG", errors.message);
}

} // namespace

void JpegWriter::encode(const PictureSource& source, ByteSink& sink, const std::string&)
{
    encodeJpeg(source, sink);
}
