/*
 * Encodes 8-bit RGB rows as a PNG, and packs and unpacks the band times that go with them. start()
 * writes the signature and header, writeRows() filters each row into one running deflate stream
 * that is cut into IDAT chunks, and finish() ends the stream and adds the closing chunks; they
 * must be called in that order. Reading the band times from a whole file in memory goes through
 * libpng instead, with its errors caught by setjmp().
 */
#include "output/pngwriter.h"

#include "output/encoderfailure.h"
#include "output/tilereader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <png.h>
#include <stdexcept>

namespace {
constexpr std::uint8_t pngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// The IDAT chunks are 262,144 bytes of compressed data each, except the last, which may be
// shorter.
constexpr std::size_t idatBytes = 1 << 18;
// The IHDR chunk's height and its CRC, from the start of the file.
constexpr long long pngHeightAt = 8 + 4 + 4 + 4;
// The header's data starts at 16 and its width takes 4 bytes, so the height is at 20; the CRC
// follows all 13 bytes, at 29.
constexpr long long pngHeaderCrcAt = 8 + 4 + 4 + 13;

void putBigEndian(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

std::vector<std::uint8_t> pngHeader(int width, std::uint32_t height)
{
    std::vector<std::uint8_t> header(13, 0);
    putBigEndian(header.data(), static_cast<std::uint32_t>(width));
    putBigEndian(header.data() + 4, height);
    header[8] = 8; // bits per sample
    header[9] = 2; // RGB
    return header;  // deflate, adaptive filters, not interlaced: all 0
}

std::uint32_t chunkCrc(const char type[4], const std::uint8_t* data, std::size_t size)
{
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // For a null pointer crc32() returns its starting value, which would lose the type's CRC, so
    // an empty chunk such as IEND skips the second call.
    return static_cast<std::uint32_t>(size == 0 ? crc : crc32(crc, data, static_cast<uInt>(size)));
}

// Reading goes through libpng, which reports errors by a jump back to where the call began.
void keepPngError(png_structp png, png_const_charp message)
{
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

// The bytes are borrowed from the caller, and `at` never passes their size because readPngBytes()
// refuses such a read before moving it.
struct PngReading {
    const std::vector<std::uint8_t>* bytes;
    size_t at;
};

void readPngBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
    // png_error() does not return, so the copy below runs only when the whole length is there.
    if (reading->at + length > reading->bytes->size())
        png_error(png, "the file ends early");
    std::copy_n(reading->bytes->data() + reading->at, length, data);
    reading->at += length;
}

// A zlib stream inflated; empty when it is not one.
std::string inflateText(const png_byte* data, std::size_t size, std::size_t limit = SIZE_MAX)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {};
    std::string text;
    char buffer[1 << 16];
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    // Input that stops short makes inflate() return Z_BUF_ERROR once it can get no further. That
    // ends the loop without Z_STREAM_END, so a truncated stream gives an empty string and not half
    // a table.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        text.append(buffer, sizeof buffer - stream.avail_out);
        if (text.size() > limit) { // more than the picture's bands can need: damage, or worse
            inflateEnd(&stream);
            return {};
        }
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? text : std::string();
}

// The row buffer and the result belong to the caller, because a jump back to setjmp() would run no
// destructors for objects made after it.
bool readPngTextOrJumpBack(png_structp png, png_infop info, PngReading* reading, std::vector<png_byte>* row,
                           std::string* found)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_read_fn(png, reading, readPngBytes);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, reinterpret_cast<png_const_bytep>(pngBandTimesChunkType), 1);
    // No chunk of a file in memory is longer than the file, nor inflates past what a band table
    // compressed in it can: a few bytes never ask for gigabytes. libpng only warns of a chunk
    // over the limit when reading, and then allocates it: its "benign" errors are errors here.
    const std::size_t fileBytes = reading->bytes->size();
    // A file of 1,000,000 bytes gets a limit of 65,048,576; from just under 16 MiB upwards the 1
    // GiB cap applies.
    png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(std::min<std::size_t>(1u << 30, 64 * fileBytes + (1u << 20))));
    png_set_benign_errors(png, 0);
    png_read_info(png, info);
    // A strip written while it was made carries its times after the pixels: read through them.
    row->resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    // An interlaced picture needs several passes over all its rows, any other just one. Each row
    // overwrites the last, as the pixels are not kept.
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


void PngWriter::encode(const PictureSource& source, ByteSink& sink, const std::string& bandTimesCsv)
{
    const cv::Size size = source.size();
    // With the height given here, finish() finds its row count equal to it and never seeks, so
    // this path also works with a sink that cannot.
    PngWriter png(sink, size.height);
    png.start(size.width);
    const int step = TileReader::rowsPerRead(size.width);
    for (int y = 0; y < size.height; y += step)
        png.writeRows(source.read(cv::Rect(0, y, size.width, std::min(step, size.height - y))));
    png.finish(size.height, bandTimesCsv);
}

PngWriter::PngWriter(ByteSink& sink, long long height) : sink(sink), height(height) {}

PngWriter::~PngWriter()
{
    // The flag is set only after deflateInit2() succeeds, so a writer that was never started has
    // nothing to free.
    if (deflating)
        deflateEnd(&stream);
}

void PngWriter::start(int rowWidth)
{
    width = rowWidth;
    // Z_RLE looks only for runs of one repeated byte. That suits the Sub filter, which turns a
    // stretch of one colour into zeros.
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
        throw std::runtime_error("not enough memory for the PNG encoder");
    deflating = true;
    compressed.resize(idatBytes);
    stream.next_out = compressed.data();
    stream.avail_out = static_cast<uInt>(compressed.size());
    const std::vector<std::uint8_t> header = pngHeader(width, static_cast<std::uint32_t>(height));
    if (!sink.write(pngSignature, sizeof pngSignature))
        throw EncoderFailure::of(sink, "PNG");
    writeChunk("IHDR", header.data(), header.size());
}

void PngWriter::writeRows(const cv::Mat& rows)
{
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    filtered.resize(1 + rowBytes);
    filtered[0] = 1; // Sub: each byte less the same sample of the pixel before
    for (int y = 0; y < rows.rows; ++y) {
        const std::uint8_t* row = rows.ptr<std::uint8_t>(y);
        // The first pixel has no neighbour to its left and is stored as it is. Differences wrap at
        // 256: the pixels 10 20 30 and 12 19 30 become 1 (the filter), 10 20 30, 2 255 0.
        std::memcpy(filtered.data() + 1, row, std::min<std::size_t>(3, rowBytes));
        for (std::size_t i = 3; i < rowBytes; ++i)
            filtered[1 + i] = static_cast<std::uint8_t>(row[i] - row[i - 3]);
        stream.next_in = filtered.data();
        stream.avail_in = static_cast<uInt>(filtered.size());
        deflateAll(false);
    }
}

// Feeds the pending input to zlib and writes an IDAT chunk each time the buffer fills. Without
// `finishing`, a partly filled buffer is kept for the next row, so a call may write nothing to the
// sink.
void PngWriter::deflateAll(bool finishing)
{
    for (;;) {
        const int status = deflate(&stream, finishing ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR is not a failure here: it means no progress was possible, as when the buffer
        // filled exactly as the input ran out and the extra round finds nothing left.
        if (status == Z_STREAM_ERROR)
            throw EncoderFailure::of(sink, "PNG");
        const bool full = stream.avail_out == 0;
        // A full buffer may hide output still inside zlib, so the row is done only when its input
        // is used up and there is room to spare. When finishing, only Z_STREAM_END proves that
        // everything is out.
        const bool done = finishing ? status == Z_STREAM_END : stream.avail_in == 0 && !full;
        if (full || (done && finishing)) {
            const std::size_t used = compressed.size() - stream.avail_out;
            if (used > 0)
                writeChunk("IDAT", compressed.data(), used);
            stream.next_out = compressed.data();
            stream.avail_out = static_cast<uInt>(compressed.size());
        }
        if (done)
            return;
    }
}

void PngWriter::writeChunk(const char type[4], const std::uint8_t* data, std::size_t size)
{
    std::uint8_t length[4];
    std::uint8_t crc[4];
    // The length counts the data alone, while the CRC covers type and data.
    putBigEndian(length, static_cast<std::uint32_t>(size));
    putBigEndian(crc, chunkCrc(type, data, size));
    if (!(sink.write(length, 4) && sink.write(type, 4) && (size == 0 || sink.write(data, size)) && sink.write(crc, 4)))
        throw EncoderFailure::of(sink, "PNG");
}

void PngWriter::finish(long long rows, const std::string& bandTimesCsv)
{
    // The compressed pixels must be out before any other chunk is written, because a PNG's IDAT
    // chunks have to follow one another directly.
    deflateAll(true);
    if (!bandTimesCsv.empty()) {
        const PngChunk chunk = pngBandTimesChunk(bandTimesCsv);
        writeChunk(chunk.type.c_str(), chunk.data.data(), chunk.data.size());
    }
    writeChunk("IEND", nullptr, 0);
    // An unknown height is 0, which no picture with rows matches, so such a picture goes on to the
    // patch below.
    if (rows == height)
        return;
    // Now the height is known.
    const std::vector<std::uint8_t> header = pngHeader(width, static_cast<std::uint32_t>(rows));
    std::uint8_t written[4];
    std::uint8_t crc[4];
    putBigEndian(written, static_cast<std::uint32_t>(rows));
    // The CRC covers the height, so both must change. It is computed from a rebuilt header, which
    // spares reading the sink back. Afterwards the sink stands at byte 33, not at its end.
    putBigEndian(crc, chunkCrc("IHDR", header.data(), header.size()));
    if (!(sink.seek(pngHeightAt) && sink.write(written, 4) && sink.seek(pngHeaderCrcAt) && sink.write(crc, 4)))
        throw EncoderFailure::of(sink, "PNG");
}

PngChunk pngBandTimesChunk(const std::string& bandTimesCsv)
{
    PngChunk chunk;
    // This is zlib's worst case for the buffer; compress2() then replaces it with the real size,
    // and the data is trimmed to that.
    uLongf size = compressBound(static_cast<uLong>(bandTimesCsv.size()));
    std::size_t header = 0;
    if (bandTimesCsv.size() <= pngLargestTextTable) {
        // zTXt: keyword, a zero, method 0 (deflate), the text compressed.
        chunk.type = "zTXt";
        // sizeof counts the keyword's closing NUL, which is the zero the chunk needs: 17
        // characters make 18 bytes, and the method byte at index 18 makes the header 19.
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

std::string bandTimesOfPngChunk(const PngChunk& chunk, std::size_t limit)
{
    if (chunk.type == pngBandTimesChunkType)
        return inflateText(chunk.data.data(), chunk.data.size(), limit);
    const std::size_t header = sizeof pngBandTimesKeyword + 1;
    // The size is tested first, since the comparison reads 18 bytes and the method check the one
    // after.
    if (chunk.type != "zTXt" || chunk.data.size() < header ||
        std::memcmp(chunk.data.data(), pngBandTimesKeyword, sizeof pngBandTimesKeyword) != 0 ||
        chunk.data[sizeof pngBandTimesKeyword] != 0)
        return {};
    return inflateText(chunk.data.data() + header, chunk.data.size() - header, limit);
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
    // Reached on success and failure alike. The result is set only after the whole file has been
    // read, so damage met on the way leaves it empty, as if there were no band times.
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return found;
}
