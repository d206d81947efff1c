#include "stripstream.h"

#include <QFileInfo>

#include <tiffio.h>
#include <zlib.h>

#include <cstring>

namespace {
constexpr std::uint8_t pngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::size_t idatBytes = 1 << 18;
// The IHDR chunk's data and its CRC, from the start of the file.
constexpr long long pngHeightAt = 8 + 4 + 4 + 4;
constexpr long long pngHeaderCrcAt = 8 + 4 + 4 + 13;
// A TIFF strip of this many rows: a few hundred KiB of a wide strip, compressed as it fills.
constexpr int tiffRowsPerStrip = 32;
// Below this many bytes of pixels expected, a classic TIFF (4 GiB) holds the strip even when the
// estimate is several times short.
constexpr double classicTiffExpectedBytes = 1 << 30;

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
    return static_cast<std::uint32_t>(size == 0 ? crc : crc32(crc, data, static_cast<uInt>(size)));
}
} // namespace

struct StripStream::Deflater {
    z_stream stream{};
    bool open = false;
    ~Deflater()
    {
        if (open)
            deflateEnd(&stream);
    }
};

StripStream::StripStream(const QString& path, StripFormat format, bool replaceExisting, long long expectedRows)
    : path(path), format(format), replaceExisting(replaceExisting), expectedRows(expectedRows), file(path)
{
}

StripStream::~StripStream()
{
    if (tiff) {
        file.discard(); // what libtiff still writes on closing goes nowhere
        TIFFClose(tiff);
    }
}

bool StripStream::canStream(StripFormat format)
{
    return format == StripFormat::Png || format == StripFormat::Tiff;
}

bool StripStream::fail(const QString& reason)
{
    if (error.isEmpty())
        error = file.errorString().isEmpty() ? reason : file.errorString();
    failed = true;
    file.discard();
    return false;
}

bool StripStream::start(int rowWidth)
{
    if (!replaceExisting && QFileInfo::exists(path))
        return fail(QStringLiteral("the file already exists"));
    if (!file.open())
        return fail(file.errorString());
    width = rowWidth;
    started = true;
    if (format == StripFormat::Tiff) {
        const bool bigTiff = expectedRows <= 0 || 3.0 * width * static_cast<double>(expectedRows) > classicTiffExpectedBytes;
        // Its length is set when the strip is whole; strips past it make libtiff grow its tables.
        tiff = openTiffForWriting(file, cv::Size(width, tiffRowsPerStrip), bigTiff, tiffRowsPerStrip, false);
        return tiff || fail(QStringLiteral("the TIFF encoder failed: %1").arg(QString::fromStdString(lastTiffError())));
    }
    deflater = std::make_unique<Deflater>();
    // The settings the PNG saver uses: fast, and the Sub filter.
    if (deflateInit2(&deflater->stream, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
        return fail(QStringLiteral("not enough memory for the PNG encoder"));
    deflater->open = true;
    compressed.resize(idatBytes);
    deflater->stream.next_out = compressed.data();
    deflater->stream.avail_out = static_cast<uInt>(compressed.size());
    const std::vector<std::uint8_t> header = pngHeader(width, 0); // the height is filled in at the end
    return (file.write(pngSignature, sizeof pngSignature) && writePngChunk("IHDR", header.data(), header.size())) ||
           fail(file.errorString());
}

bool StripStream::write(const cv::Mat& batch)
{
    if (failed)
        return false;
    if (batch.empty())
        return true;
    CV_Assert(batch.type() == CV_8UC3);
    if (!started && !start(batch.cols))
        return false;
    CV_Assert(batch.cols == width);
    if (format == StripFormat::Png) {
        if (!deflateRows(batch))
            return false;
        rows += batch.rows;
        return true;
    }
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    for (int y = 0; y < batch.rows; ++y) {
        pending.insert(pending.end(), batch.ptr<std::uint8_t>(y), batch.ptr<std::uint8_t>(y) + rowBytes);
        if (pending.size() == rowBytes * tiffRowsPerStrip && !writeTiffStrip())
            return false;
    }
    rows += batch.rows;
    return true;
}

bool StripStream::writeTiffStrip()
{
    const auto strip = static_cast<uint32_t>(tiffStrips++);
    if (TIFFWriteEncodedStrip(tiff, strip, pending.data(), static_cast<tmsize_t>(pending.size())) < 0)
        return fail(QStringLiteral("the TIFF encoder failed: %1").arg(QString::fromStdString(lastTiffError())));
    pending.clear();
    return true;
}

bool StripStream::writePngChunk(const char type[4], const std::uint8_t* data, std::size_t size)
{
    std::uint8_t length[4];
    std::uint8_t crc[4];
    putBigEndian(length, static_cast<std::uint32_t>(size));
    putBigEndian(crc, chunkCrc(type, data, size));
    return file.write(length, 4) && file.write(type, 4) && (size == 0 || file.write(data, size)) && file.write(crc, 4);
}

bool StripStream::deflateRows(const cv::Mat& batch)
{
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    filtered.resize(1 + rowBytes);
    filtered[0] = 1; // Sub: each byte less the same sample of the pixel before
    for (int y = 0; y < batch.rows; ++y) {
        const std::uint8_t* row = batch.ptr<std::uint8_t>(y);
        std::memcpy(filtered.data() + 1, row, std::min<std::size_t>(3, rowBytes));
        for (std::size_t i = 3; i < rowBytes; ++i)
            filtered[1 + i] = static_cast<std::uint8_t>(row[i] - row[i - 3]);
        deflater->stream.next_in = filtered.data();
        deflater->stream.avail_in = static_cast<uInt>(filtered.size());
        if (!flushDeflated(false))
            return false;
    }
    return true;
}

bool StripStream::flushDeflated(bool finishing)
{
    z_stream& stream = deflater->stream;
    for (;;) {
        const int status = deflate(&stream, finishing ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR)
            return fail(QStringLiteral("the PNG encoder failed"));
        const bool full = stream.avail_out == 0;
        const bool done = finishing ? status == Z_STREAM_END : stream.avail_in == 0 && !full;
        if (full || (done && finishing)) {
            const std::size_t used = compressed.size() - stream.avail_out;
            if (used > 0 && !writePngChunk("IDAT", compressed.data(), used))
                return fail(file.errorString());
            stream.next_out = compressed.data();
            stream.avail_out = static_cast<uInt>(compressed.size());
        }
        if (done)
            return true;
    }
}

bool StripStream::finishPng(const std::string& bandTimesCsv)
{
    if (!flushDeflated(true))
        return false;
    if (!bandTimesCsv.empty()) {
        const PngChunk chunk = pngBandTimesChunk(bandTimesCsv);
        if (!writePngChunk(chunk.type.c_str(), chunk.data.data(), chunk.data.size()))
            return fail(file.errorString());
    }
    if (!writePngChunk("IEND", nullptr, 0))
        return fail(file.errorString());
    // Now the height is known.
    const std::vector<std::uint8_t> header = pngHeader(width, static_cast<std::uint32_t>(rows));
    std::uint8_t height[4];
    std::uint8_t crc[4];
    putBigEndian(height, static_cast<std::uint32_t>(rows));
    putBigEndian(crc, chunkCrc("IHDR", header.data(), header.size()));
    return (file.seek(pngHeightAt) && file.write(height, 4) && file.seek(pngHeaderCrcAt) && file.write(crc, 4)) ||
           fail(file.errorString());
}

bool StripStream::finishTiff(const std::string& bandTimesCsv)
{
    if (!pending.empty() && !writeTiffStrip())
        return false;
    const bool flushed = TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows)) &&
                         setTiffBandTimes(tiff, bandTimesCsv) && TIFFFlush(tiff) == 1;
    TIFFClose(tiff);
    tiff = nullptr;
    return flushed || fail(QStringLiteral("the TIFF encoder failed: %1").arg(QString::fromStdString(lastTiffError())));
}

bool StripStream::finish(const std::string& bandTimesCsv, const std::function<void()>& committed)
{
    if (failed)
        return false;
    if (rows == 0)
        return fail(QStringLiteral("the picture is empty"));
    const long long longest = stripFormatMaxSide(format);
    if (rows > longest)
        return fail(QStringLiteral("%1 cannot hold a picture %2 rows long (at most %3)")
                        .arg(QString::fromLatin1(stripFormatName(format))).arg(rows).arg(longest));
    const bool ended = format == StripFormat::Png ? finishPng(bandTimesCsv) : finishTiff(bandTimesCsv);
    if (!ended)
        return false;
    return file.commit(replaceExisting, committed) || fail(file.errorString());
}
