#include "stripwriter.h"

#include "matpicture.h"
#include "memorysink.h"
#include "outputfile.h"
#include "stripcomposer.h"

#include <QFileInfo>
#include <QStringList>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <libimagequant.h>
#include <openjpeg.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace {
using Bytes = std::vector<std::uint8_t>;

// libjpeg's own limit (JPEG_MAX_DIMENSION); GIF stores sides in 16 bits; PNG in 31 bits; JPEG 2000
// and TIFF in 32.
constexpr int jpegMaxSide = 65500;
constexpr int gifMaxSide = 65535;
constexpr long long pngMaxSide = 0x7FFFFFFFLL;
constexpr long long jpeg2000MaxSide = 0xFFFFFFFFLL;
constexpr long long tiffMaxSide = 0xFFFFFFFFLL;
// Tiles of this side: what TIFF readers handle well, and a working set of a few rows of tiles.
constexpr int tiffTile = 256;
// A classic TIFF addresses 4 GiB; past this (the pixels, uncompressed, and room for the tables) it
// must be a BigTIFF.
constexpr unsigned long long classicTiffBytes = 0xFFFFFFFFULL - (64ULL << 20);
// What an encoder reads of the picture at a time: a picture on disk is never whole in memory.
constexpr long long readingBytes = 16LL << 20;

void requireSidesAtMost(cv::Size picture, int limit, const char* formatName)
{
    if (picture.width > limit || picture.height > limit)
        throw std::runtime_error(std::string(formatName) + " cannot hold a picture of " +
                                 std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                                 " pixels (at most " + std::to_string(limit) + " on a side); " +
                                 formatsThatHold(std::max(picture.width, picture.height)).toStdString() + " can");
}

// Whole rows, as many as fit in the reading size.
int rowsPerRead(int width)
{
    return static_cast<int>(std::max(1LL, readingBytes / (3LL * width)));
}

// Tiles in row-major order, each read from a stripe of whole tile rows read a few MiB at a time.
class TileReader {
public:
    TileReader(const PictureSource& source, int tileWidth, int tileHeight)
        : source(source), tileWidth(tileWidth), tileHeight(tileHeight)
    {
    }
    cv::Mat tile(const cv::Rect& area)
    {
        if ((area & stripeArea) != area) {
            const int tilesPerRead = static_cast<int>(std::max(1LL, readingBytes / (3LL * tileWidth * tileHeight)));
            const int width = std::min(source.size().width - area.x, tilesPerRead * tileWidth);
            stripeArea = cv::Rect(area.x, area.y, width, area.height);
            stripe = source.read(stripeArea);
        }
        return stripe(area - stripeArea.tl());
    }

private:
    const PictureSource& source;
    int tileWidth;
    int tileHeight;
    cv::Mat stripe;
    cv::Rect stripeArea;
};

// The sink's reason when it was the sink that failed ("No space left on device"), else the encoder's.
std::runtime_error encoderFailure(const ByteSink& sink, const std::string& encoder, const std::string& reason)
{
    if (!sink.errorString().isEmpty())
        return std::runtime_error(sink.errorString().toStdString());
    return std::runtime_error(reason.empty() ? "the " + encoder + " encoder failed"
                                             : "the " + encoder + " encoder failed: " + reason);
}

// --- PNG through libpng and JPEG through libjpeg ---
// Both report errors by a jump back to where the call began (setjmp): each call below is one
// step with no C++ object alive between the jump and its target.

void writePngBytes(png_structp png, png_bytep data, png_size_t length)
{
    if (!static_cast<ByteSink*>(png_get_io_ptr(png))->write(data, length))
        png_error(png, "the file cannot be written");
}

void flushNothing(png_structp) {}

void keepPngError(png_structp png, png_const_charp message)
{
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

// `largeTable` keeps a band-times chunk too large for text until the header is written.
bool startPng(png_structp png, png_infop info, cv::Size size, const std::string* bandTimes, PngChunk* largeTable,
              ByteSink* sink)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_write_fn(png, sink, writePngBytes, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size.width), static_cast<png_uint_32>(size.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (bandTimes && !bandTimes->empty() && bandTimes->size() <= pngLargestTextTable) {
        png_text text{};
        text.compression = PNG_TEXT_COMPRESSION_zTXt;
        text.key = const_cast<png_charp>(pngBandTimesKeyword);
        text.text = const_cast<png_charp>(bandTimes->c_str());
        text.text_length = bandTimes->size();
        png_set_text(png, info, &text, 1);
    } else if (bandTimes && !bandTimes->empty()) {
        *largeTable = pngBandTimesChunk(*bandTimes);
        png_unknown_chunk unknown{};
        std::memcpy(unknown.name, pngBandTimesChunkType, 5);
        unknown.data = largeTable->data.data();
        unknown.size = largeTable->data.size();
        unknown.location = PNG_HAVE_IHDR;
        png_set_unknown_chunks(png, info, &unknown, 1);
    }
    // Fast settings, the ones image libraries commonly default to: a strip is often large.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, 3 /* Z_RLE */);
    png_write_info(png, info);
    return true;
}

bool writePngRows(png_structp png, const cv::Mat& rows)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    for (int y = 0; y < rows.rows; ++y)
        png_write_row(png, const_cast<png_bytep>(rows.ptr<png_byte>(y)));
    return true;
}

bool endPng(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_write_end(png, info);
    return true;
}

void encodePng(const PictureSource& source, ByteSink& sink, const std::string* bandTimes)
{
    std::string reason;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &reason, keepPngError, ignorePngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    struct Release {
        png_structp& png;
        png_infop& info;
        ~Release() { png_destroy_write_struct(&png, info ? &info : nullptr); }
    } release{png, info};
    const cv::Size size = source.size();
    PngChunk largeTable;
    bool written = info && startPng(png, info, size, bandTimes, &largeTable, &sink);
    const int step = rowsPerRead(size.width);
    for (int y = 0; written && y < size.height; y += step) {
        const cv::Mat rows = source.read(cv::Rect(0, y, size.width, std::min(step, size.height - y)));
        written = writePngRows(png, rows);
    }
    if (!(written && endPng(png, info)))
        throw info ? encoderFailure(sink, "PNG", reason) : std::runtime_error("not enough memory for the PNG encoder");
}

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's output buffer, emptied into the sink.
struct JpegDestination {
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
    const size_t used = sizeof destination->buffer - destination->manager.free_in_buffer;
    if (used > 0 && !destination->sink->write(destination->buffer, used))
        ERREXIT(codec, JERR_FILE_WRITE);
}

void keepJpegError(j_common_ptr codec)
{
    auto* errors = reinterpret_cast<JpegErrors*>(codec->err);
    (*codec->err->format_message)(codec, errors->message);
    std::longjmp(errors->jump, 1);
}

bool startJpeg(jpeg_compress_struct* codec, JpegErrors& errors, JpegDestination* destination, cv::Size size)
{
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
    jpeg_set_defaults(codec);
    jpeg_set_quality(codec, 95, TRUE);
    jpeg_start_compress(codec, TRUE);
    return true;
}

bool writeJpegRows(jpeg_compress_struct* codec, JpegErrors& errors, const cv::Mat& rows)
{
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
    requireSidesAtMost(size, jpegMaxSide, "JPEG");
    jpeg_compress_struct codec {};
    JpegErrors errors {};
    codec.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = keepJpegError;
    auto destination = std::make_unique<JpegDestination>();
    destination->sink = &sink;
    struct Release {
        jpeg_compress_struct& codec;
        ~Release() { jpeg_destroy_compress(&codec); }
    } release{codec};
    bool written = startJpeg(&codec, errors, destination.get(), size);
    const int step = rowsPerRead(size.width);
    for (int y = 0; written && y < size.height; y += step)
        written = writeJpegRows(&codec, errors, source.read(cv::Rect(0, y, size.width, std::min(step, size.height - y))));
    if (!(written && finishJpeg(&codec, errors)))
        throw encoderFailure(sink, "JPEG", errors.message);
}

// --- JPEG 2000 through OpenJPEG, lossless ---

OPJ_SIZE_T writeToSink(void* data, OPJ_SIZE_T size, void* user)
{
    return static_cast<ByteSink*>(user)->write(data, size) ? size : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T skipInSink(OPJ_OFF_T offset, void* user)
{
    auto* sink = static_cast<ByteSink*>(user);
    return sink->seek(sink->position() + offset) ? offset : -1;
}

OPJ_BOOL seekInSink(OPJ_OFF_T offset, void* user)
{
    return static_cast<ByteSink*>(user)->seek(offset) ? OPJ_TRUE : OPJ_FALSE;
}

void keepOpenJpegError(const char* message, void* user)
{
    auto* reason = static_cast<std::string*>(user);
    if (reason->empty())
        *reason = message;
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
    int levels = 1;
    for (int side = std::min(width, height); side >= 2 && levels < 6; side /= 2)
        ++levels;
    return levels;
}

// Tiles: the encoder holds one tile's samples at a time, not the whole picture's.
int tileSide(int side)
{
    return side <= 4096 ? side : 1024;
}

void encodeJpeg2000(const PictureSource& source, ByteSink& sink)
{
    const int width = source.size().width;
    const int height = source.size().height;
    const int tileWidth = tileSide(width);
    const int tileHeight = tileSide(height);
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
    opj_stream_set_user_data(stream.get(), &sink, nullptr);
    opj_stream_set_write_function(stream.get(), writeToSink);
    opj_stream_set_skip_function(stream.get(), skipInSink);
    opj_stream_set_seek_function(stream.get(), seekInSink);
    if (!opj_start_compress(codec.get(), image.get(), stream.get()))
        throw encoderFailure(sink, "JPEG 2000", reason);

    // Each tile's samples, plane after plane.
    std::vector<OPJ_BYTE> samples(static_cast<size_t>(tileWidth) * tileHeight * 3);
    TileReader tiles(source, tileWidth, tileHeight);
    const int tilesAcross = (width + tileWidth - 1) / tileWidth;
    const int tilesDown = (height + tileHeight - 1) / tileHeight;
    for (int ty = 0; ty < tilesDown; ++ty)
        for (int tx = 0; tx < tilesAcross; ++tx) {
            const int x0 = tx * tileWidth;
            const int y0 = ty * tileHeight;
            const int w = std::min(tileWidth, width - x0);
            const int h = std::min(tileHeight, height - y0);
            const cv::Mat tile = tiles.tile(cv::Rect(x0, y0, w, h));
            const size_t plane = static_cast<size_t>(w) * h;
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row = tile.ptr<std::uint8_t>(y);
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        samples[c * plane + static_cast<size_t>(y) * w + x] = row[3 * x + c];
            }
            if (!opj_write_tile(codec.get(), static_cast<OPJ_UINT32>(ty * tilesAcross + tx), samples.data(),
                                static_cast<OPJ_UINT32>(plane * 3), stream.get()))
                throw encoderFailure(sink, "JPEG 2000", reason);
        }
    if (!opj_end_compress(codec.get(), stream.get()))
        throw encoderFailure(sink, "JPEG 2000", reason);
}

// --- GIF through giflib, with a palette from libimagequant ---

struct QuantDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
    void operator()(liq_image* image) const { liq_image_destroy(image); }
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};

void rgbRowToRgba(liq_color rowOut[], int row, int width, void* user)
{
    const auto* rgb = static_cast<const cv::Mat*>(user);
    const std::uint8_t* in = rgb->ptr<std::uint8_t>(row);
    for (int x = 0; x < width; ++x)
        rowOut[x] = liq_color{in[3 * x], in[3 * x + 1], in[3 * x + 2], 255};
}

int writeGifBytes(GifFileType* gif, const GifByteType* data, int length)
{
    return static_cast<ByteSink*>(gif->UserData)->write(data, static_cast<size_t>(length)) ? length : 0;
}

std::string gifReason(int code)
{
    const char* text = GifErrorString(code);
    return text ? text : "unknown GIF error";
}

// The palette is made from the whole picture: a GIF, at most 65,535 a side, is quantized in memory.
void encodeGif(const PictureSource& source, ByteSink& sink)
{
    requireSidesAtMost(source.size(), gifMaxSide, "GIF");
    const cv::Mat rgb = source.whole();
    const int width = rgb.cols;
    const int height = rgb.rows;

    std::unique_ptr<liq_attr, QuantDeleter> attr(liq_attr_create());
    std::unique_ptr<liq_image, QuantDeleter> image(
        liq_image_create_custom(attr.get(), rgbRowToRgba, const_cast<cv::Mat*>(&rgb), width, height, 0));
    if (!image)
        throw std::runtime_error("the colour quantizer refused the picture");
    liq_result* rawResult = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &rawResult) != LIQ_OK || !rawResult)
        throw std::runtime_error("the colour quantizer failed");
    std::unique_ptr<liq_result, QuantDeleter> result(rawResult);
    liq_set_dithering_level(result.get(), 1.0f);

    std::vector<unsigned char> indices(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size()) != LIQ_OK)
        throw std::runtime_error("the colour quantizer could not map the picture");
    const liq_palette* palette = liq_get_palette(result.get());

    GifColorType colours[256];
    std::memset(colours, 0, sizeof colours);
    for (unsigned i = 0; i < palette->count && i < 256; ++i)
        colours[i] = GifColorType{palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
    ColorMapObject* colourMap = GifMakeMapObject(256, colours);
    if (!colourMap)
        throw std::runtime_error("not enough memory for the GIF palette");

    int error = 0;
    GifFileType* gif = EGifOpen(&sink, writeGifBytes, &error);
    if (!gif) {
        GifFreeMapObject(colourMap);
        throw std::runtime_error(gifReason(error));
    }
    bool written = EGifPutScreenDesc(gif, width, height, 8, 0, colourMap) == GIF_OK &&
                   EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    for (int y = 0; written && y < height; ++y)
        written = EGifPutLine(gif, indices.data() + static_cast<size_t>(y) * width, width) == GIF_OK;
    const int lastError = gif->Error;
    GifFreeMapObject(colourMap);
    int closeError = 0;
    const bool closed = EGifCloseFile(gif, &closeError) == GIF_OK;
    if (!written || !closed)
        throw encoderFailure(sink, "GIF", gifReason(!written ? lastError : closeError));
}
} // namespace

// --- TIFF through libtiff, tiled ---

namespace {
thread_local std::string tiffError;

tmsize_t tiffRead(thandle_t handle, void* data, tmsize_t size)
{
    return static_cast<tmsize_t>(static_cast<ByteSink*>(handle)->read(data, static_cast<size_t>(size)));
}

tmsize_t tiffWrite(thandle_t handle, void* data, tmsize_t size)
{
    return static_cast<ByteSink*>(handle)->write(data, static_cast<size_t>(size)) ? size : -1;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* sink = static_cast<ByteSink*>(handle);
    const long long base = whence == SEEK_CUR ? sink->position() : whence == SEEK_END ? sink->size() : 0;
    const long long to = base + static_cast<long long>(offset);
    return sink->seek(to) ? static_cast<toff_t>(to) : static_cast<toff_t>(-1);
}

int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<toff_t>(static_cast<ByteSink*>(handle)->size()); }
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

void keepTiffError(const char*, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    tiffError = text;
}

void ignoreTiffWarning(const char*, const char*, va_list) {}
} // namespace

bool needsBigTiff(long long width, long long height)
{
    return static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * 3 > classicTiffBytes;
}

TIFF* openTiffForWriting(ByteSink& sink, cv::Size size, bool bigTiff, int tileOrStripRows, bool tiled)
{
    static std::once_flag handlers;
    std::call_once(handlers, [] {
        TIFFSetErrorHandler(keepTiffError);
        TIFFSetWarningHandler(ignoreTiffWarning);
    });
    tiffError.clear();
    TIFF* tiff = TIFFClientOpen("strip", bigTiff ? "w8" : "w", &sink, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                tiffSize, tiffMap, tiffUnmap);
    if (!tiff)
        return nullptr;
    const bool set = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(size.width)) &&
                     TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(size.height)) &&
                     TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) &&
                     TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                     TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                     TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                     TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 1) && // fast, as for PNG: a strip is often large
                     (tiled ? TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tileOrStripRows) &&
                                  TIFFSetField(tiff, TIFFTAG_TILELENGTH, tileOrStripRows)
                            : TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, tileOrStripRows)) &&
                     TIFFSetField(tiff, TIFFTAG_SOFTWARE, "Varnel");
    if (!set) {
        TIFFClose(tiff);
        return nullptr;
    }
    return tiff;
}

bool setTiffBandTimes(TIFF* tiff, const std::string& bandTimesCsv)
{
    // The same table a PNG carries, where a TIFF reader looks for a description of the picture.
    return bandTimesCsv.empty() || TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, bandTimesCsv.c_str());
}

std::string lastTiffError()
{
    return tiffError;
}

namespace {
void encodeTiff(const PictureSource& source, ByteSink& sink, bool bigTiff, const std::string& bandTimesCsv)
{
    const cv::Size size = source.size();
    TIFF* tiff = openTiffForWriting(sink, size, bigTiff, tiffTile, true);
    if (!tiff)
        throw encoderFailure(sink, "TIFF", tiffError);
    // Tile by tile; the parts of edge tiles beyond the picture are black.
    std::vector<std::uint8_t> tile(static_cast<size_t>(tiffTile) * tiffTile * 3);
    TileReader tiles(source, tiffTile, tiffTile);
    bool written = true;
    try {
        for (int y = 0; written && y < size.height; y += tiffTile) {
            for (int x = 0; written && x < size.width; x += tiffTile) {
                std::fill(tile.begin(), tile.end(), 0);
                const cv::Mat pixels = tiles.tile(cv::Rect(x, y, std::min(tiffTile, size.width - x), std::min(tiffTile, size.height - y)));
                for (int r = 0; r < pixels.rows; ++r)
                    std::memcpy(tile.data() + static_cast<size_t>(r) * tiffTile * 3, pixels.ptr(r), 3 * static_cast<size_t>(pixels.cols));
                written = TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0),
                                               tile.data(), static_cast<tmsize_t>(tile.size())) >= 0;
            }
        }
    } catch (...) {
        TIFFClose(tiff);
        throw;
    }
    written = written && setTiffBandTimes(tiff, bandTimesCsv) && TIFFFlush(tiff);
    TIFFClose(tiff);
    if (!written)
        throw encoderFailure(sink, "TIFF", tiffError);
}

void encodePngWithTimes(const PictureSource& source, ByteSink& sink, const std::string& bandTimesCsv)
{
    encodePng(source, sink, &bandTimesCsv);
}

void encodeJpegOnly(const PictureSource& source, ByteSink& sink, const std::string&)
{
    encodeJpeg(source, sink);
}

void encodeJpeg2000Only(const PictureSource& source, ByteSink& sink, const std::string&)
{
    encodeJpeg2000(source, sink);
}

void encodeGifOnly(const PictureSource& source, ByteSink& sink, const std::string&)
{
    encodeGif(source, sink);
}

void encodeTiffWithTimes(const PictureSource& source, ByteSink& sink, const std::string& bandTimesCsv)
{
    encodeTiff(source, sink, needsBigTiff(source.size().width, source.size().height), bandTimesCsv);
}

void encode(const PictureSource& source, StripFormat format, ByteSink& sink, const std::string& bandTimesCsv)
{
    if (source.isEmpty())
        throw std::runtime_error("the picture is empty");
    stripFormatInfo(format).encode(source, sink, bandTimesCsv);
}
} // namespace

std::vector<std::uint8_t> encodeTiff(const cv::Mat& rgb, bool bigTiff)
{
    MemorySink memory;
    encodeTiff(MatPicture(rgb), memory, bigTiff, std::string());
    return std::move(memory.bytes);
}

std::vector<std::uint8_t> encodeStrip(const cv::Mat& rgb, StripFormat format, const std::string& bandTimesCsv)
{
    if (!rgb.empty() && rgb.type() != CV_8UC3)
        throw std::runtime_error("the picture is not 8-bit RGB");
    MemorySink memory;
    encode(MatPicture(rgb), format, memory, bandTimesCsv);
    return std::move(memory.bytes);
}

const std::vector<StripFormatInfo>& stripFormats()
{
    // Lossless formats are suggested first, the one that reads most widely before the others.
    static const std::vector<StripFormatInfo> formats{
        {StripFormat::Jpeg, "JPEG", "JPEG (*.jpg)", {".jpg", ".jpeg"}, jpegMaxSide, false, false, 3, encodeJpegOnly},
        {StripFormat::Png, "PNG", "PNG (*.png)", {".png"}, pngMaxSide, true, true, 0, encodePngWithTimes},
        {StripFormat::Jpeg2000, "JPEG 2000", "JPEG 2000 (*.jp2)", {".jp2"}, jpeg2000MaxSide, true, false, 2,
         encodeJpeg2000Only},
        {StripFormat::Gif, "GIF", "GIF (*.gif)", {".gif"}, gifMaxSide, false, false, 4, encodeGifOnly},
        {StripFormat::Tiff, "TIFF", "TIFF (*.tif)", {".tif", ".tiff"}, tiffMaxSide, true, true, 1, encodeTiffWithTimes},
    };
    return formats;
}

const StripFormatInfo& stripFormatInfo(StripFormat format)
{
    for (const StripFormatInfo& info : stripFormats())
        if (info.format == format)
            return info;
    throw std::invalid_argument("unknown format");
}

long long stripFormatMaxSide(StripFormat format)
{
    return stripFormatInfo(format).maxSide;
}

const char* stripFormatName(StripFormat format)
{
    return stripFormatInfo(format).name;
}

QString formatsThatHold(long long length)
{
    std::vector<const StripFormatInfo*> suggested;
    for (const StripFormatInfo& info : stripFormats())
        suggested.push_back(&info);
    std::sort(suggested.begin(), suggested.end(),
              [](const StripFormatInfo* a, const StripFormatInfo* b) { return a->suggestionRank < b->suggestionRank; });
    QStringList names;
    for (const StripFormatInfo* info : suggested)
        if (info->maxSide >= length)
            names << QString::fromLatin1(info->name);
    if (names.size() <= 1)
        return names.join(QString());
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString stripFormatFilters()
{
    QStringList filters;
    for (const auto& format : stripFormats())
        filters << QString::fromLatin1(format.filter);
    return filters.join(QStringLiteral(";;"));
}

const StripFormatInfo* stripFormatForFilter(const QString& filter)
{
    for (const auto& format : stripFormats())
        if (filter == QLatin1String(format.filter))
            return &format;
    return nullptr;
}

std::optional<StripFormat> stripFormatForPath(const QString& path)
{
    const QString suffix = QLatin1Char('.') + QFileInfo(path).suffix().toLower();
    for (const auto& format : stripFormats())
        for (const char* extension : format.extensions)
            if (suffix == QLatin1String(extension))
                return format.format;
    return std::nullopt;
}

QString encoderFailureText(const std::exception& error)
{
    // Memory and the scratch file fail an encoder as they fail a band: said the same way.
    const JoinFailure failure = StripComposer::describe(error);
    return failure.outOfMemory ? QStringLiteral("not enough memory to encode the picture") : failure.reason;
}

QString writeStrip(const PictureSource& source, const QString& path, StripFormat format, bool replaceExisting,
                   const std::function<void()>& committed, const std::string& bandTimesCsv)
{
    if (!replaceExisting && QFileInfo::exists(path))
        return QStringLiteral("the file already exists");
    OutputFile file(path);
    if (!file.open())
        return file.errorString();
    try {
        encode(source, format, file, bandTimesCsv);
    } catch (const std::exception& error) {
        return encoderFailureText(error);
    }
    if (!file.commit(replaceExisting, committed))
        return file.errorString();
    return QString();
}

QString writeStrip(const cv::Mat& rgb, const QString& path, StripFormat format, bool replaceExisting,
                   const std::function<void()>& committed, const std::string& bandTimesCsv)
{
    return writeStrip(MatPicture(rgb), path, format, replaceExisting, committed, bandTimesCsv);
}

QString writeTextFile(const std::string& text, const QString& path, bool replaceExisting)
{
    if (!replaceExisting && QFileInfo::exists(path))
        return QStringLiteral("the file already exists");
    OutputFile file(path);
    if (!file.open() || !file.write(text.data(), text.size()) || !file.commit(replaceExisting))
        return file.errorString();
    return QString();
}

void stopWritingStrips()
{
    OutputFile::stopAll();
}

namespace {
struct PngReading {
    const std::vector<std::uint8_t>* bytes;
    size_t at;
};

void readPngBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
    if (reading->at + length > reading->bytes->size())
        png_error(png, "the file ends early");
    std::copy_n(reading->bytes->data() + reading->at, length, data);
    reading->at += length;
}

// A zlib stream inflated; empty when it is not one.
std::string inflateText(const png_byte* data, std::size_t size)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {};
    std::string text;
    char buffer[1 << 16];
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        text.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? text : std::string();
}

bool readPngTextOrJumpBack(png_structp png, png_infop info, PngReading* reading, std::vector<png_byte>* row,
                           std::string* found)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_read_fn(png, reading, readPngBytes);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, reinterpret_cast<png_const_bytep>(pngBandTimesChunkType), 1);
    png_set_chunk_malloc_max(png, 1u << 30);
    png_read_info(png, info);
    // A strip written while it was made carries its times after the pixels: read through them.
    row->resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, row->data(), nullptr);
    png_read_end(png, info);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i)
        if (std::strcmp(texts[i].key, pngBandTimesKeyword) == 0)
            *found = std::string(texts[i].text, texts[i].text_length);
    png_unknown_chunkp chunks = nullptr;
    const int chunkCount = png_get_unknown_chunks(png, info, &chunks);
    for (int i = 0; i < chunkCount; ++i)
        if (std::memcmp(chunks[i].name, pngBandTimesChunkType, 4) == 0)
            *found = inflateText(chunks[i].data, chunks[i].size);
    return true;
}
} // namespace

PngChunk pngBandTimesChunk(const std::string& bandTimesCsv)
{
    PngChunk chunk;
    uLongf size = compressBound(static_cast<uLong>(bandTimesCsv.size()));
    std::size_t header = 0;
    if (bandTimesCsv.size() <= pngLargestTextTable) {
        // zTXt: keyword, a zero, method 0 (deflate), the text compressed.
        chunk.type = "zTXt";
        header = sizeof pngBandTimesKeyword + 1;
        chunk.data.resize(header + size);
        std::memcpy(chunk.data.data(), pngBandTimesKeyword, sizeof pngBandTimesKeyword);
        chunk.data[sizeof pngBandTimesKeyword] = 0;
    } else {
        chunk.type = pngBandTimesChunkType;
        chunk.data.resize(size);
    }
    if (compress2(chunk.data.data() + header, &size, reinterpret_cast<const Bytef*>(bandTimesCsv.data()),
                  static_cast<uLong>(bandTimesCsv.size()), 6) != Z_OK)
        throw std::runtime_error("the PNG encoder failed");
    chunk.data.resize(header + size);
    return chunk;
}

std::string readPngBandTimes(const std::vector<std::uint8_t>& pngBytes)
{
    std::string found;
    std::string reason;
    PngReading reading{&pngBytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reason, keepPngError, ignorePngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row;
    if (info)
        readPngTextOrJumpBack(png, info, &reading, &row, &found);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return found;
}
