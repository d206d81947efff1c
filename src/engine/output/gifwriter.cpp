/*
 * Encodes a picture as a single-image GIF: libimagequant reduces the RGB pixels to a palette and
 * one index per pixel, then giflib compresses the rows and passes its bytes to the sink through a
 * callback. Failures are thrown as exceptions. The quantizer's objects free themselves, while the
 * giflib handle and colour map are released by hand on each path.
 */
#include "output/gifwriter.h"

#include "output/encoderfailure.h"
#include "output/tilereader.h"

#include <algorithm>
#include <cstring>
#include <gif_lib.h>
#include <libimagequant.h>
#include <memory>
#include <stdexcept>

namespace {
struct QuantDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
    void operator()(liq_image* image) const { liq_image_destroy(image); }
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};

// Called by the quantizer for a row when it needs one, so no RGBA copy of the whole picture is
// held. Alpha is 255, fully opaque.
void rgbRowToRgba(liq_color rowOut[], int row, int width, void* user)
{
    const auto* rgb = static_cast<const cv::Mat*>(user);
    const std::uint8_t* in = rgb->ptr<std::uint8_t>(row);
    for (int x = 0; x < width; ++x)
        rowOut[x] = liq_color{in[3 * x], in[3 * x + 1], in[3 * x + 2], 255};
}

// giflib takes a count short of `length` as a failed write, so 0 reports the sink's failure.
int writeGifBytes(GifFileType* gif, const GifByteType* data, int length)
{
    return static_cast<ByteSink*>(gif->UserData)->write(data, static_cast<size_t>(length)) ? length : 0;
}

// giflib returns null for a code it does not know, and a std::string cannot be built from null.
std::string gifReason(int code)
{
    const char* text = GifErrorString(code);
    return text ? text : "unknown GIF error";
}

// The palette is made from the whole picture: a GIF, at most 65,535 a side, is quantized in memory.
void encodeGif(const PictureSource& source, ByteSink& sink)
{
    // Checked before whole() brings the picture into memory.
    EncoderFailure::requireSidesAtMost(source.size(), GifWriter::maxSide, "GIF");
    const cv::Mat rgb = source.whole();
    const int width = rgb.cols;
    const int height = rgb.rows;

    std::unique_ptr<liq_attr, QuantDeleter> attr(liq_attr_create());
    // The image keeps a pointer to `rgb` and reads through it later, so `rgb` must outlive it.
    std::unique_ptr<liq_image, QuantDeleter> image(
        liq_image_create_custom(attr.get(), rgbRowToRgba, const_cast<cv::Mat*>(&rgb), width, height, 0));
    if (!image)
        throw std::runtime_error("the colour quantizer refused the picture");
    liq_result* rawResult = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &rawResult) != LIQ_OK || !rawResult)
        throw std::runtime_error("the colour quantizer failed");
    std::unique_ptr<liq_result, QuantDeleter> result(rawResult);
    liq_set_dithering_level(result.get(), 1.0f);

    // One byte per pixel, rows without padding: row y starts at y * width.
    std::vector<unsigned char> indices(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size()) != LIQ_OK)
        throw std::runtime_error("the colour quantizer could not map the picture");
    const liq_palette* palette = liq_get_palette(result.get());

    GifColorType colours[256];
    // Entries beyond the palette's count stay black; the map has 256 because giflib wants a power
    // of two.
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
    // The first failure skips all later writes, but the closing steps below still run.
    bool written = EGifPutScreenDesc(gif, width, height, 8, 0, colourMap) == GIF_OK &&
                   EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    for (int y = 0; written && y < height; ++y)
        written = EGifPutLine(gif, indices.data() + static_cast<size_t>(y) * width, width) == GIF_OK;
    // Read before closing, which frees `gif`.
    const int lastError = gif->Error;
    // giflib made its own copy for the screen, so this one is ours to free.
    GifFreeMapObject(colourMap);
    int closeError = 0;
    const bool closed = EGifCloseFile(gif, &closeError) == GIF_OK;
    // An earlier write error is reported in preference to the one from closing.
    if (!written || !closed)
        throw EncoderFailure::of(sink, "GIF", gifReason(!written ? lastError : closeError));
}
} // namespace

void GifWriter::encode(const PictureSource& source, ByteSink& sink, const std::string&)
{
    encodeGif(source, sink);
}
