/*
 * Encodes an RGB picture losslessly into a ByteSink, one tile at a time. The OpenJPEG stream has
 * no file behind it: its write, skip and seek callbacks act on the sink, which travels as user
 * data. The image is described first, then the codec is set up and started, the tiles are written
 * in index order, and the compression is ended; the library needs this order. When one of the
 * codec's steps fails, the first message OpenJPEG gave goes into the exception, and the unique_ptr
 * deleters release its objects.
 */
#include "output/jpeg2000writer.h"

#include "output/encoderfailure.h"
#include "output/tilereader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <openjpeg.h>
#include <stdexcept>

namespace {
OPJ_SIZE_T writeToSink(void* data, OPJ_SIZE_T size, void* user)
{
    // OpenJPEG takes a size of -1 as a failed write, so a sink that refuses the bytes ends the
    // encoding.
    return static_cast<ByteSink*>(user)->write(data, size) ? size : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T skipInSink(OPJ_OFF_T offset, void* user)
{
    auto* sink = static_cast<ByteSink*>(user);
    // The offset is relative, while the sink seeks to absolute positions. OpenJPEG expects the
    // skipped distance back, or -1 on failure.
    return sink->seek(sink->position() + offset) ? offset : -1;
}

OPJ_BOOL seekInSink(OPJ_OFF_T offset, void* user)
{
    return static_cast<ByteSink*>(user)->seek(offset) ? OPJ_TRUE : OPJ_FALSE;
}

void keepOpenJpegError(const char* message, void* user)
{
    auto* reason = static_cast<std::string*>(user);
    // One failure can set off several messages; the first is kept as the one nearest the cause.
    if (reason->empty())
        *reason = message;
    // OpenJPEG ends its messages with a newline, which would break up the exception's text.
    while (!reason->empty() && (reason->back() == '\n' || reason->back() == ' '))
        reason->pop_back();
}

// opj_codec_t and opj_stream_t are both plain pointers, hence one deleter each.
struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};

// Each level of the wavelet halves the picture; the smallest level must keep at least a pixel.
int resolutionsFor(int width, int height)
{
    // A side of 5 gives 3 levels (5, 2, 1) and a side of 1 gives 1. From 32 upwards the cap of 6
    // holds.
    int levels = 1;
    for (int side = std::min(width, height); side >= 2 && levels < 6; side /= 2)
        ++levels;
    return levels;
}

// Tiles: the encoder holds one tile's samples at a time, not the whole picture's.
int tileSide(int side)
{
    // The two sides are decided separately: a picture of 5000 x 300 gets tiles of 1024 x 300.
    return side <= 4096 ? side : 1024;
}

void encodeJpeg2000(const PictureSource& source, ByteSink& sink)
{
    const int width = source.size().width;
    const int height = source.size().height;
    const int tileWidth = tileSide(width);
    const int tileHeight = tileSide(height);
    // A remainder of zero means that the last tile is a full one: 5000 leaves 904 with tiles of
    // 1024, but 8192 leaves 0 and so keeps 1024.
    const int lastWidth = width % tileWidth == 0 ? tileWidth : width % tileWidth;
    const int lastHeight = height % tileHeight == 0 ? tileHeight : height % tileHeight;
    opj_image_cmptparm_t components[3];
    std::memset(components, 0, sizeof components);
    for (auto& component : components) {
        component.dx = component.dy = 1;
        component.w = static_cast<OPJ_UINT32>(width);
        component.h = static_cast<OPJ_UINT32>(height);
        component.prec = 8;
        component.sgnd = 0;
    }
    // Unlike opj_image_create(), this allocates no sample buffers for the whole picture; the
    // samples arrive later through opj_write_tile().
    std::unique_ptr<opj_image_t, ImageDeleter> image(opj_image_tile_create(3, components, OPJ_CLRSPC_SRGB));
    if (!image)
        throw std::runtime_error("not enough memory for the JPEG 2000 encoder");
    image->x0 = image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = 0; // lossless
    parameters.cp_disto_alloc = 1;
    // The reversible wavelet works in integers. With the rate of 0 above and the colour transform
    // below, which is reversible too in this mode, every sample comes back exactly.
    parameters.irreversible = 0;
    parameters.tcp_mct = 1;
    parameters.tile_size_on = OPJ_TRUE;
    parameters.cp_tx0 = parameters.cp_ty0 = 0;
    parameters.cp_tdx = tileWidth;
    parameters.cp_tdy = tileHeight;
    // The smallest tile must keep a pixel at the coarsest resolution.
    parameters.numresolution = resolutionsFor(std::min(tileWidth, lastWidth), std::min(tileHeight, lastHeight));

    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_compress(OPJ_CODEC_JP2));
    std::string reason;
    opj_set_error_handler(codec.get(), keepOpenJpegError, &reason);
    if (!opj_setup_encoder(codec.get(), &parameters, image.get()))
        throw std::runtime_error("the JPEG 2000 encoder refused the picture: " + reason);

    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(1 << 20, OPJ_FALSE));
    // No release function is given: the sink belongs to the caller and must outlive the stream.
    opj_stream_set_user_data(stream.get(), &sink, nullptr);
    opj_stream_set_write_function(stream.get(), writeToSink);
    opj_stream_set_skip_function(stream.get(), skipInSink);
    // The JP2 container stores box lengths that are known only after the tiles are written, so the
    // encoder goes back to fill them in. The sink must therefore be seekable.
    opj_stream_set_seek_function(stream.get(), seekInSink);
    if (!opj_start_compress(codec.get(), image.get(), stream.get()))
        throw EncoderFailure::of(sink, "JPEG 2000", reason);

    // Each tile's samples, plane after plane.
    std::vector<OPJ_BYTE> samples(static_cast<size_t>(tileWidth) * tileHeight * 3);
    TileReader tiles(source, tileWidth, tileHeight);
    // Rounded up so that a partial tile counts: (5000 + 1023) / 1024 = 5.
    const int tilesAcross = (width + tileWidth - 1) / tileWidth;
    const int tilesDown = (height + tileHeight - 1) / tileHeight;
    for (int ty = 0; ty < tilesDown; ++ty)
        for (int tx = 0; tx < tilesAcross; ++tx) {
            const int x0 = tx * tileWidth;
            const int y0 = ty * tileHeight;
            const int w = std::min(tileWidth, width - x0);
            const int h = std::min(tileHeight, height - y0);
            const cv::Mat tile = tiles.tile(cv::Rect(x0, y0, w, h));
            // Taken from this tile's own size, not the full tile's: OpenJPEG expects the three
            // planes packed without gaps, also at the edges.
            const size_t plane = static_cast<size_t>(w) * h;
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row = tile.ptr<std::uint8_t>(y);
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        samples[c * plane + static_cast<size_t>(y) * w + x] = row[3 * x + c];
            }
            // Tiles are numbered row by row from 0 and must come in that order. The byte count
            // must match the tile's real size exactly, or the encoder refuses it.
            if (!opj_write_tile(codec.get(), static_cast<OPJ_UINT32>(ty * tilesAcross + tx), samples.data(),
                                static_cast<OPJ_UINT32>(plane * 3), stream.get()))
                throw EncoderFailure::of(sink, "JPEG 2000", reason);
        }
    // The end of the codestream, the box lengths and the bytes still buffered are written here, so
    // a full disk may show only now.
    if (!opj_end_compress(codec.get(), stream.get()))
        throw EncoderFailure::of(sink, "JPEG 2000", reason);
}

} // namespace

void Jpeg2000Writer::encode(const PictureSource& source, ByteSink& sink, const std::string&)
{
    encodeJpeg2000(source, sink);
}
