/*
 * Encodes an 8-bit RGB picture as JPEG, PNG, JPEG 2000, GIF or TIFF, writes the result to disk,
 * and reads back the band times kept in a PNG. writeStrip() calls encodeStrip(), which picks one
 * encoder; the encoder builds the whole file in memory and throws on failure, and writeStrip()
 * turns the exception into a text for the caller. writeFileBytes(), shared with writeTextFile(),
 * then puts the bytes in place through an OutputFile and returns an empty string on success.
 * Writers share a mutex, a count and a stop flag with stopWritingStrips(), which refuses new
 * writes and waits for those already counted.
 */
#include "stripwriter.h"

#include "outputfile.h"

#include <QFileInfo>
#include <QStringList>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <libimagequant.h>
#include <openjpeg.h>
#include <tiffio.h>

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

// A side equal to the limit passes: a JPEG 65500 wide goes through, one 65501 wide throws. JPEG
// and GIF use this check; the limits given above for the other formats are no lower than the
// largest int, which is what cv::Mat keeps its sides in.
void requireSidesAtMost(const cv::Mat& picture, int limit, const char* formatName)
{
    if (picture.cols > limit || picture.rows > limit)
        throw std::runtime_error(std::string(formatName) + " cannot hold a picture of " +
                                 std::to_string(picture.cols) + " x " + std::to_string(picture.rows) +
                                 " pixels (at most " + std::to_string(limit) + " on a side)");
}

// --- PNG through libpng and JPEG through libjpeg: rows go in straight from the strip ---

void appendPngBytes(png_structp png, png_bytep data, png_size_t length)
{
    // The io pointer is the Bytes that writePngRows() handed to png_set_write_fn(), so the file
    // grows at the end of the vector and needs no seeking.
    auto* bytes = static_cast<Bytes*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

// Both libraries report errors by a jump back to where the encoding began (setjmp): no C++
// object with a destructor lives between the two.
void keepPngError(png_structp png, png_const_charp message)
{
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    // libpng requires that its error handler does not return. The message is stored first because
    // the jump abandons the frames that hold it.
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

// Runs wholly under the setjmp of writePngOrJumpBack(), so its locals must stay plain data: a jump
// out of a libpng call would skip their destructors.
void writePngRows(png_structp png, png_infop info, const cv::Mat& rgb, const std::string* bandTimes, Bytes* bytes)
{
    png_set_write_fn(png, bytes, appendPngBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rgb.cols), static_cast<png_uint_32>(rgb.rows), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // An empty string adds no text chunk. The text has to be set before png_write_info(), which
    // puts it ahead of the pixels: readPngBandTimes() reads only as far as the pixels begin and
    // would miss a later chunk.
    if (bandTimes && !bandTimes->empty()) {
        png_text text{};
        text.compression = PNG_TEXT_COMPRESSION_zTXt;
        text.key = const_cast<png_charp>(pngBandTimesKeyword);
        text.text = const_cast<png_charp>(bandTimes->c_str());
        text.text_length = bandTimes->size();
        png_set_text(png, info, &text, 1);
    }
    // Fast settings, the ones image libraries commonly default to: a strip is often large.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, 3 /* Z_RLE */);
    png_write_info(png, info);
    // libpng takes a non-const row but only reads it. Going through ptr(y) also copes with a Mat
    // whose rows are not contiguous, such as a view into a larger picture.
    for (int y = 0; y < rgb.rows; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb.ptr<png_byte>(y)));
    png_write_end(png, info);
}

// Kept apart from encodePng() so that the frame holding the setjmp is still active during the
// encoding, while the string and the vector live one frame further out, where a jump leaves them
// intact and their destructors still run.
bool writePngOrJumpBack(png_structp png, png_infop info, const cv::Mat& rgb, const std::string* bandTimes, Bytes* bytes)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    writePngRows(png, info, rgb, bandTimes, bytes);
    return true;
}

Bytes encodePng(const cv::Mat& rgb, const std::string* bandTimes)
{
    Bytes bytes;
    std::string reason;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &reason, keepPngError, ignorePngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool written = info && writePngOrJumpBack(png, info, rgb, bandTimes, &bytes);
    // Reached after success, after a jump back and after a failed creation alike, so the structs
    // are released once, before the throw. libpng accepts a null png here.
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!written)
        throw std::runtime_error(reason.empty() ? "not enough memory for the PNG encoder"
                                                : "the PNG encoder failed: " + reason);
    return bytes;
}

// The manager must stay the first member: libjpeg only knows a pointer to it, and keepJpegError()
// casts that pointer back to the whole struct to reach the jump buffer and the message.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit, which would end the process. The text is formatted before
// the jump, while the codec still holds the details of the error.
void keepJpegError(j_common_ptr codec)
{
    auto* errors = reinterpret_cast<JpegErrors*>(codec->err);
    (*codec->err->format_message)(codec, errors->message);
    std::longjmp(errors->jump, 1);
}

// The order matters: jpeg_set_defaults() derives its settings from in_color_space, and it also
// resets the quality, so the colour space comes before it and the quality after it.
void writeJpegRows(jpeg_compress_struct* codec, const cv::Mat& rgb)
{
    codec->image_width = static_cast<JDIMENSION>(rgb.cols);
    codec->image_height = static_cast<JDIMENSION>(rgb.rows);
    codec->input_components = 3;
    codec->in_color_space = JCS_RGB;
    jpeg_set_defaults(codec);
    jpeg_set_quality(codec, 95, TRUE);
    jpeg_start_compress(codec, TRUE);
    // jpeg_write_scanlines() advances next_scanline itself, so the loop has no counter of its own.
    while (codec->next_scanline < codec->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.ptr<JSAMPLE>(static_cast<int>(codec->next_scanline)));
        jpeg_write_scanlines(codec, &row, 1);
    }
    jpeg_finish_compress(codec);
}

bool writeJpegOrJumpBack(jpeg_compress_struct* codec, JpegErrors& errors, const cv::Mat& rgb, unsigned char** buffer,
                         unsigned long* size)
{
    // The jump buffer has to be set before jpeg_create_compress(), which can already report an
    // error through keepJpegError().
    if (setjmp(errors.jump) != 0)
        return false;
    jpeg_create_compress(codec);
    jpeg_mem_dest(codec, buffer, size);
    writeJpegRows(codec, rgb);
    return true;
}

Bytes encodeJpeg(const cv::Mat& rgb)
{
    // Zeroed so that jpeg_destroy_compress() finds no memory manager to release if the creation
    // itself failed.
    jpeg_compress_struct codec {};
    JpegErrors errors {};
    codec.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = keepJpegError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool written = writeJpegOrJumpBack(&codec, errors, rgb, &buffer, &size);
    jpeg_destroy_compress(&codec);
    if (!written) {
        std::free(buffer);
        throw std::runtime_error(std::string("the JPEG encoder failed: ") + errors.message);
    }
    // With a null buffer and a size of 0, jpeg_mem_dest() allocates the output with malloc and
    // leaves it to the caller, hence the copy into a vector followed by free().
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// --- JPEG 2000 through OpenJPEG, lossless ---

struct MemoryStream {
    Bytes bytes;
    OPJ_OFF_T position = 0;
};

// Writes at the current position, not at the end, because OpenJPEG goes back to fill in lengths
// once it knows them. With 100 bytes held and the position at 40, writing 8 bytes overwrites 40 to
// 47 and the size stays 100. A position past the end is allowed: resize() fills the gap with
// zeros.
OPJ_SIZE_T writeToMemory(void* data, OPJ_SIZE_T size, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    const auto end = static_cast<size_t>(stream->position) + size;
    if (stream->bytes.size() < end)
        stream->bytes.resize(end);
    std::memcpy(stream->bytes.data() + stream->position, data, size);
    stream->position = static_cast<OPJ_OFF_T>(end);
    return size;
}

// Moves relative to the current position, backwards too; a move to before the start is refused
// with -1 and leaves the position as it was.
OPJ_OFF_T skipInMemory(OPJ_OFF_T offset, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    if (stream->position + offset < 0)
        return -1;
    stream->position += offset;
    return offset;
}

OPJ_BOOL seekInMemory(OPJ_OFF_T offset, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    if (offset < 0)
        return OPJ_FALSE;
    stream->position = offset;
    return OPJ_TRUE;
}

// Keeps the first message, which is nearest to the cause, and ignores the ones that follow from
// it. The trailing newline is cut so that the text can end an exception message.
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

Bytes encodeJpeg2000(const cv::Mat& rgb)
{
    const int width = rgb.cols;
    const int height = rgb.rows;
    const int tileWidth = tileSide(width);
    const int tileHeight = tileSide(height);
    // The last tile in a direction gets the remainder, or a full tile if nothing remains. For 5000
    // x 300 the tiles are 1024 x 300 and the last one is 904 wide; the smallest side is then 300,
    // which allows 6 resolutions.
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
    // The tile variant describes the picture without allocating its samples, which are passed tile
    // by tile to opj_write_tile() below.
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
    // The reversible wavelet is needed for lossless output, together with the rate of 0 above. The
    // component transform set next then works in its reversible form too, and decorrelates the
    // three colour planes without loss.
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

    // Declared before the stream so that it outlives it: the stream holds a pointer to this
    // object.
    MemoryStream memory;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(1 << 20, OPJ_FALSE));
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_write_function(stream.get(), writeToMemory);
    opj_stream_set_skip_function(stream.get(), skipInMemory);
    opj_stream_set_seek_function(stream.get(), seekInMemory);
    // Built when called, not here, so that it picks up whatever keepOpenJpegError() has put in the
    // reason by then.
    const auto failed = [&] {
        return std::runtime_error("the JPEG 2000 encoder failed" + (reason.empty() ? std::string() : ": " + reason));
    };
    if (!opj_start_compress(codec.get(), image.get(), stream.get()))
        throw failed();

    // Each tile's samples, plane after plane, straight from the strip's rows.
    std::vector<OPJ_BYTE> samples(static_cast<size_t>(tileWidth) * tileHeight * 3);
    const int tilesAcross = (width + tileWidth - 1) / tileWidth;
    const int tilesDown = (height + tileHeight - 1) / tileHeight;
    for (int ty = 0; ty < tilesDown; ++ty)
        for (int tx = 0; tx < tilesAcross; ++tx) {
            const int x0 = tx * tileWidth;
            const int y0 = ty * tileHeight;
            const int w = std::min(tileWidth, width - x0);
            const int h = std::min(tileHeight, height - y0);
            // The planes are packed to the tile's real size, not to the full tile. In the 904 x
            // 300 edge tile of a 5000 x 300 picture a plane has 271200 samples, so the green of
            // pixel x = 2, y = 1 goes to 271200 + 904 + 2 = 272106.
            const size_t plane = static_cast<size_t>(w) * h;
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row = rgb.ptr<std::uint8_t>(y0 + y) + 3 * x0;
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        samples[c * plane + static_cast<size_t>(y) * w + x] = row[3 * x + c];
            }
            // Tiles are numbered row by row from the top left, and the loops hand them over in
            // that order.
            if (!opj_write_tile(codec.get(), static_cast<OPJ_UINT32>(ty * tilesAcross + tx), samples.data(),
                                static_cast<OPJ_UINT32>(plane * 3), stream.get()))
                throw failed();
        }
    if (!opj_end_compress(codec.get(), stream.get()))
        throw failed();
    // The stream still refers to the memory, so it goes before the bytes are moved out.
    stream.reset();
    return std::move(memory.bytes);
}

// --- GIF through giflib, with a palette from libimagequant ---

struct QuantDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
    void operator()(liq_image* image) const { liq_image_destroy(image); }
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};

// Called by libimagequant for a row when it needs one, which avoids a full RGBA copy of the
// picture. Alpha is fixed at 255 since the strip has no transparency.
void rgbRowToRgba(liq_color rowOut[], int row, int width, void* user)
{
    const auto* rgb = static_cast<const cv::Mat*>(user);
    const std::uint8_t* in = rgb->ptr<std::uint8_t>(row);
    for (int x = 0; x < width; ++x)
        rowOut[x] = liq_color{in[3 * x], in[3 * x + 1], in[3 * x + 2], 255};
}

// giflib takes a return value other than the requested length as a failed write.
int writeGifBytes(GifFileType* gif, const GifByteType* data, int length)
{
    auto* bytes = static_cast<Bytes*>(gif->UserData);
    bytes->insert(bytes->end(), data, data + length);
    return length;
}

std::string gifReason(int code)
{
    const char* text = GifErrorString(code);
    return text ? text : "unknown GIF error";
}

Bytes encodeGif(const cv::Mat& rgb)
{
    requireSidesAtMost(rgb, gifMaxSide, "GIF");
    const int width = rgb.cols;
    const int height = rgb.rows;

    std::unique_ptr<liq_attr, QuantDeleter> attr(liq_attr_create());
    // The image keeps a pointer to the caller's Mat and reads rows from it during both quantizing
    // and remapping, so the Mat must stay unchanged until then. The const_cast only serves the
    // void pointer; rgbRowToRgba() does not write to it.
    std::unique_ptr<liq_image, QuantDeleter> image(
        liq_image_create_custom(attr.get(), rgbRowToRgba, const_cast<cv::Mat*>(&rgb), width, height, 0));
    if (!image)
        throw std::runtime_error("the colour quantizer refused the picture");
    liq_result* rawResult = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &rawResult) != LIQ_OK || !rawResult)
        throw std::runtime_error("the colour quantizer failed");
    std::unique_ptr<liq_result, QuantDeleter> result(rawResult);
    liq_set_dithering_level(result.get(), 1.0f);

    // One byte per pixel, enough because the palette has at most 256 colours.
    std::vector<unsigned char> indices(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size()) != LIQ_OK)
        throw std::runtime_error("the colour quantizer could not map the picture");
    // Fetched after the remapping, which may still adjust the colours; a palette read earlier
    // might not match the indices. It belongs to the result, so it must not be freed here.
    const liq_palette* palette = liq_get_palette(result.get());

    GifColorType colours[256];
    // Unused entries stay black. The map is always given 256 entries because giflib accepts only a
    // power of two, while the quantizer may return, say, 200 colours.
    std::memset(colours, 0, sizeof colours);
    for (unsigned i = 0; i < palette->count && i < 256; ++i)
        colours[i] = GifColorType{palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
    ColorMapObject* colourMap = GifMakeMapObject(256, colours);
    if (!colourMap)
        throw std::runtime_error("not enough memory for the GIF palette");

    Bytes bytes;
    int error = 0;
    // From here to EGifCloseFile() nothing throws on a giflib failure: results are gathered in a
    // flag so that the map and the file are released first.
    GifFileType* gif = EGifOpen(&bytes, writeGifBytes, &error);
    if (!gif) {
        GifFreeMapObject(colourMap);
        throw std::runtime_error(gifReason(error));
    }
    // The null map in the image descriptor makes the image use the global palette of the screen
    // descriptor.
    bool written = EGifPutScreenDesc(gif, width, height, 8, 0, colourMap) == GIF_OK &&
                   EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    for (int y = 0; written && y < height; ++y)
        written = EGifPutLine(gif, indices.data() + static_cast<size_t>(y) * width, width) == GIF_OK;
    // Read before closing, since EGifCloseFile() frees the struct.
    const int lastError = gif->Error;
    // giflib made its own copy of the map in EGifPutScreenDesc(), so ours can go before the file
    // is closed.
    GifFreeMapObject(colourMap);
    int closeError = 0;
    // Closing writes the end of the file, so its failure counts as well. An error from the rows is
    // reported first, being the earlier one.
    const bool closed = EGifCloseFile(gif, &closeError) == GIF_OK;
    if (!written)
        throw std::runtime_error(gifReason(lastError));
    if (!closed)
        throw std::runtime_error(gifReason(closeError));
    return bytes;
}
} // namespace

// --- TIFF through libtiff, written into memory like the others ---

namespace {
struct TiffMemory {
    Bytes bytes;
    toff_t at = 0;
};

// libtiff's handlers are global to the process but run on the thread where the error occurs; a
// string per thread keeps the messages of simultaneous encodings apart.
thread_local std::string tiffError;

// Returns what is left when less than the requested size remains, and 0 at or past the end.
tmsize_t tiffRead(thandle_t handle, void* data, tmsize_t size)
{
    auto* memory = static_cast<TiffMemory*>(handle);
    const toff_t left = memory->at < memory->bytes.size() ? memory->bytes.size() - memory->at : 0;
    const auto count = static_cast<tmsize_t>(std::min<toff_t>(left, static_cast<toff_t>(size)));
    if (count <= 0)
        return 0;
    std::memcpy(data, memory->bytes.data() + memory->at, static_cast<size_t>(count));
    memory->at += static_cast<toff_t>(count);
    return count;
}

// Overwrites or extends from the current position; a gap left by a seek past the end is filled
// with zeros. Running out of memory becomes -1, libtiff's sign for a failed write, so that
// bad_alloc does not travel through C code.
tmsize_t tiffWrite(thandle_t handle, void* data, tmsize_t size)
{
    auto* memory = static_cast<TiffMemory*>(handle);
    try {
        if (memory->at + static_cast<toff_t>(size) > memory->bytes.size())
            memory->bytes.resize(memory->at + static_cast<toff_t>(size));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(memory->bytes.data() + memory->at, data, static_cast<size_t>(size));
    memory->at += static_cast<toff_t>(size);
    return size;
}

// Only moves the position and never grows the data; that is left to tiffWrite().
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* memory = static_cast<TiffMemory*>(handle);
    const toff_t base = whence == SEEK_CUR ? memory->at : whence == SEEK_END ? memory->bytes.size() : 0;
    memory->at = base + offset;
    return memory->at;
}

// Nothing to close: the bytes belong to encodeTiff(), which takes them after TIFFClose().
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffMemory*>(handle)->bytes.size(); }
// Returning 0 tells libtiff that mapping is not available, so it goes through tiffRead() instead.
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

// Keeps the latest message, cut to 511 characters, unlike the OpenJPEG handler, which keeps the
// first.
void keepTiffError(const char*, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    tiffError = text;
}

void ignoreTiffWarning(const char*, const char*, va_list) {}
} // namespace

// The limit works out as 4227858431 bytes. At 65536 wide, 21503 rows need 4227661824 and stay
// classic, while 21504 rows need 4227858432 and become a BigTIFF. The size is taken before
// compression.
bool needsBigTiff(long long width, long long height)
{
    return static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * 3 > classicTiffBytes;
}

Bytes encodeTiff(const cv::Mat& rgb, bool bigTiff)
{
    static std::once_flag handlers;
    // Installing the handlers affects libtiff in the whole process, so it is done once, even when
    // several threads encode at the same time.
    std::call_once(handlers, [] {
        TIFFSetErrorHandler(keepTiffError);
        TIFFSetWarningHandler(ignoreTiffWarning);
    });
    // Drops the message of an earlier encoding on this thread, which would otherwise be reported
    // for this one.
    tiffError.clear();
    TiffMemory memory;
    TIFF* tiff = TIFFClientOpen("strip", bigTiff ? "w8" : "w", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                tiffSize, tiffMap, tiffUnmap);
    if (!tiff)
        throw std::runtime_error("the TIFF encoder failed: " + tiffError);
    // The chain stops at the first field that is refused. The compression must be set before the
    // ZIP quality, a setting that exists only once the deflate codec is chosen.
    bool written = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(rgb.cols)) &&
                   TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rgb.rows)) &&
                   TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) &&
                   TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                   TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                   TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                   TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 1) && // fast, as for PNG: a strip is often large
                   TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tiffTile) && TIFFSetField(tiff, TIFFTAG_TILELENGTH, tiffTile) &&
                   TIFFSetField(tiff, TIFFTAG_SOFTWARE, "Varnel");
    // Tile by tile; the parts of edge tiles beyond the picture are black.
    std::vector<std::uint8_t> tile(static_cast<size_t>(tiffTile) * tiffTile * 3);
    for (int y = 0; written && y < rgb.rows; y += tiffTile) {
        for (int x = 0; written && x < rgb.cols; x += tiffTile) {
            std::fill(tile.begin(), tile.end(), 0);
            // The tile keeps its full row length even where the picture ends. For 600 x 300 the
            // tiles start at x = 0, 256 and 512; the last column copies 88 pixels per row and the
            // lower row of tiles 44 rows.
            const int rows = std::min(tiffTile, rgb.rows - y);
            const int cols = std::min(tiffTile, rgb.cols - x);
            for (int r = 0; r < rows; ++r)
                std::memcpy(tile.data() + static_cast<size_t>(r) * tiffTile * 3, rgb.ptr(y + r) + 3 * static_cast<size_t>(x),
                            3 * static_cast<size_t>(cols));
            written = TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0),
                                           tile.data(), static_cast<tmsize_t>(tile.size())) >= 0;
        }
    }
    // Flushed explicitly because TIFFClose() returns nothing: a failure to write the last data or
    // the directory would go unnoticed.
    written = written && TIFFFlush(tiff);
    TIFFClose(tiff);
    if (!written)
        throw std::runtime_error("the TIFF encoder failed" + (tiffError.empty() ? std::string() : ": " + tiffError));
    return std::move(memory.bytes);
}

// The order here is the order of the filters in stripFormatFilters(). The table is built once and
// lives until the process ends, so the pointers from stripFormatForFilter() stay valid.
const std::vector<StripFormatInfo>& stripFormats()
{
    static const std::vector<StripFormatInfo> formats{
        {StripFormat::Jpeg, "JPEG (*.jpg)", ".jpg"},
        {StripFormat::Png, "PNG (*.png)", ".png"},
        {StripFormat::Jpeg2000, "JPEG 2000 (*.jp2)", ".jp2"},
        {StripFormat::Gif, "GIF (*.gif)", ".gif"},
        {StripFormat::Tiff, "TIFF (*.tif)", ".tif"},
    };
    return formats;
}

long long stripFormatMaxSide(StripFormat format)
{
    switch (format) {
    case StripFormat::Jpeg: return jpegMaxSide;
    case StripFormat::Gif: return gifMaxSide;
    case StripFormat::Png: return pngMaxSide;
    case StripFormat::Jpeg2000: return jpeg2000MaxSide;
    case StripFormat::Tiff: return tiffMaxSide;
    }
    // A value outside the enum gets 0, so no picture fits it.
    return 0;
}

const char* stripFormatName(StripFormat format)
{
    switch (format) {
    case StripFormat::Jpeg: return "JPEG";
    case StripFormat::Gif: return "GIF";
    case StripFormat::Png: return "PNG";
    case StripFormat::Jpeg2000: return "JPEG 2000";
    case StripFormat::Tiff: return "TIFF";
    }
    return "";
}

// Lists the formats whose limit reaches the length, for use in a sentence. 65520 gives "PNG, TIFF,
// JPEG 2000 or GIF" since JPEG stops at 65500, 70000 gives "PNG, TIFF or JPEG 2000", and a length
// beyond every limit gives an empty string.
QString formatsThatHold(long long length)
{
    QStringList names;
    for (const StripFormat format : {StripFormat::Png, StripFormat::Tiff, StripFormat::Jpeg2000, StripFormat::Jpeg, StripFormat::Gif})
        if (stripFormatMaxSide(format) >= length)
            names << QString::fromLatin1(stripFormatName(format));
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

// The text must match a filter of the table exactly; otherwise the result is null and the caller
// has to check for it.
const StripFormatInfo* stripFormatForFilter(const QString& filter)
{
    for (const auto& format : stripFormats())
        if (filter == QLatin1String(format.filter))
            return &format;
    return nullptr;
}

std::optional<StripFormat> stripFormatForPath(const QString& path)
{
    // Only what follows the last dot counts, in either case: "a.b.JPEG" is a JPEG. The two long
    // spellings are tested apart because the table holds one extension per format. A name without
    // a suffix leaves a bare dot, which matches nothing.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("jpeg"))
        return StripFormat::Jpeg;
    if (suffix == QLatin1String("tiff"))
        return StripFormat::Tiff;
    for (const auto& format : stripFormats())
        if (QLatin1Char('.') + suffix == QLatin1String(format.extension))
            return format.format;
    return std::nullopt;
}

// The picture must hold red, green and blue in that order, not OpenCV's usual blue first, because
// the encoders take the channels as they lie. The band times go into PNG only; the other formats
// drop them.
std::vector<std::uint8_t> encodeStrip(const cv::Mat& rgb, StripFormat format, const std::string& bandTimesCsv)
{
    // The encoders read three bytes per pixel without checking, so another type must not get past
    // this point.
    if (rgb.empty() || rgb.type() != CV_8UC3)
        throw std::runtime_error("the picture is empty");
    switch (format) {
    case StripFormat::Jpeg:
        requireSidesAtMost(rgb, jpegMaxSide, "JPEG");
        return encodeJpeg(rgb);
    case StripFormat::Png:
        return encodePng(rgb, &bandTimesCsv);
    case StripFormat::Jpeg2000:
        return encodeJpeg2000(rgb);
    case StripFormat::Gif:
        return encodeGif(rgb);
    case StripFormat::Tiff:
        return encodeTiff(rgb, needsBigTiff(rgb.cols, rgb.rows));
    }
    throw std::runtime_error("unknown format");
}

namespace {
// Writes under way, so that an interrupted process can leave once none is half done.
std::mutex writesMutex;
// Signalled when a write ends; stopWritingStrips() waits on it for the count below, which is
// guarded by the mutex, to reach 0.
std::condition_variable writesDone;
int writesUnderWay = 0;
// Atomic because the loop in writeFileBytes() reads it between chunks without the mutex. Nothing
// sets it back to false, so stopping is final for the process.
std::atomic<bool> writingStopped{false};
} // namespace

// The flag is set under the mutex that writeFileBytes() holds to test it and raise the count. A
// write has therefore either been counted, and is waited for, or it sees the flag and gives up.
// Waiting releases the mutex, which the writers need to lower the count.
void stopWritingStrips()
{
    std::unique_lock<std::mutex> lock(writesMutex);
    writingStopped = true;
    writesDone.wait(lock, [] { return writesUnderWay == 0; });
}

namespace {
QString writeFileBytes(const Bytes& bytes, const QString& path, bool replaceExisting,
                       const std::function<void()>& committed);
} // namespace

// Returns an empty string on success and the reason otherwise. Encoding takes place before the
// write is counted, so stopWritingStrips() does not wait for an encoder at work; its result is
// refused afterwards as "interrupted".
QString writeStrip(const cv::Mat& rgb, const QString& path, StripFormat format, bool replaceExisting,
                   const std::function<void()>& committed, const std::string& bandTimesCsv)
{
    Bytes bytes;
    try {
        bytes = encodeStrip(rgb, format, bandTimesCsv);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("not enough memory to encode the picture");
    } catch (const std::exception& error) {
        return QString::fromStdString(error.what());
    }
    return writeFileBytes(bytes, path, replaceExisting, committed);
}

// The bytes go out as they are, with no change of encoding or line ends.
QString writeTextFile(const std::string& text, const QString& path, bool replaceExisting)
{
    return writeFileBytes(Bytes(text.begin(), text.end()), path, replaceExisting, {});
}

namespace {
QString writeFileBytes(const Bytes& bytes, const QString& path, bool replaceExisting,
                       const std::function<void()>& committed)
{
    {
        // The test of the flag and the raising of the count must share one lock; otherwise
        // stopWritingStrips() could see 0 and return just before this write starts.
        std::lock_guard<std::mutex> lock(writesMutex);
        if (writingStopped)
            return QStringLiteral("interrupted");
        // An early answer that spares writing the data; commit() receives the same flag again, as
        // the file may appear in the meantime.
        if (!replaceExisting && QFileInfo::exists(path))
            return QStringLiteral("the file already exists");
        ++writesUnderWay;
    }
    // Each path past the increment has to end here, or stopWritingStrips() would wait forever.
    // That is why the returns inside the block below leave only the inner lambda.
    const auto done = [](const QString& outcome) {
        {
            std::lock_guard<std::mutex> lock(writesMutex);
            --writesUnderWay;
        }
        writesDone.notify_all();
        return outcome;
    };
    // The temporary file's life ends inside this block, before the write counts as done: a
    // process leaving at once after stopWritingStrips() leaves nothing behind.
    const QString outcome = [&] {
        OutputFile file(path);
        if (!file.open())
            return file.errorString();
        // Pieces of 4 MiB bound how much is written before a stop is noticed: 10 MiB goes out as
        // 4, 4 and 2. Empty data skips the loop and still commits an empty file.
        constexpr size_t chunk = 4 << 20;
        const std::uint8_t* data = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            if (writingStopped)
                return QStringLiteral("interrupted");
            const size_t size = std::min(left, chunk);
            if (!file.write(data, size))
                return file.errorString();
            data += size;
            left -= size;
        }
        if (!file.commit(replaceExisting))
            return file.errorString();
        // Runs only after a successful commit and while the write still counts, so
        // stopWritingStrips() returns after it has finished. The callback must not call
        // stopWritingStrips() itself: it would wait for its own write.
        if (committed)
            committed();
        return QString();
    }();
    return done(outcome);
}
} // namespace

namespace {
// A cursor over bytes owned by the caller of readPngBandTimes(); they must outlive the reading.
struct PngReading {
    const std::vector<std::uint8_t>* bytes;
    size_t at;
};

void readPngBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
    // libpng expects exactly the requested length or an error. png_error() does not return: it
    // goes through keepPngError() back to the setjmp in readPngTextOrJumpBack().
    if (reading->at + length > reading->bytes->size())
        png_error(png, "the file ends early");
    std::copy_n(reading->bytes->data() + reading->at, length, data);
    reading->at += length;
}

bool readPngTextOrJumpBack(png_structp png, png_infop info, PngReading* reading, std::string* found)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_read_fn(png, reading, readPngBytes);
    // Reads the chunks up to the start of the pixels and decodes none of the picture, so the cost
    // does not depend on its size.
    png_read_info(png, info);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    // If the keyword occurs more than once, the last text wins. libpng has already decompressed
    // it, and the copy is needed because the text goes away with the info struct.
    for (int i = 0; i < count; ++i)
        if (std::strcmp(texts[i].key, pngBandTimesKeyword) == 0)
            *found = std::string(texts[i].text, texts[i].text_length);
    return true;
}
} // namespace

// An empty result covers a PNG without band times as well as data that libpng rejects: the text is
// assigned only after the header has been read without error, and the reason is not passed on.
std::string readPngBandTimes(const std::vector<std::uint8_t>& pngBytes)
{
    std::string found;
    // Needed although it is not returned, because keepPngError() writes through this pointer.
    std::string reason;
    PngReading reading{&pngBytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reason, keepPngError, ignorePngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info)
        readPngTextOrJumpBack(png, info, &reading, &found);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return found;
}
