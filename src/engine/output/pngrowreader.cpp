#include "output/pngrowreader.h"

#include "output/pngwriter.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <png.h>
#include <stdexcept>

namespace {
constexpr std::array<unsigned char, 8> pngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Band times past this would not be a strip's: a chunk that claims more is damage.
constexpr unsigned long timesChunkLimit = 1u << 30;

unsigned long bigEndian(const unsigned char* bytes)
{
    return (static_cast<unsigned long>(bytes[0]) << 24) | (static_cast<unsigned long>(bytes[1]) << 16) |
           (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
}

void keepPngError(png_structp png, png_const_charp message)
{
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

// libpng reports errors by jumping back here: these two keep the jump inside a frame with
// nothing to unwind.
bool readInfoOrJumpBack(png_structp png, png_infop info, std::FILE* file)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_init_io(png, file);
    png_read_info(png, info);
    return true;
}

bool readRowOrJumpBack(png_structp png, png_bytep row)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_read_row(png, row, nullptr);
    return true;
}
} // namespace

PngRowReader::PngRowReader(const QString& path) : path(path)
{
    file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        throw std::runtime_error(std::strerror(errno));
    // A constructor that throws runs no destructor: a file refused is let go of here.
    try {
        readChunks();
        startPixels();
    } catch (...) {
        release();
        throw;
    }
}

PngRowReader::~PngRowReader()
{
    release();
}

void PngRowReader::release()
{
    if (png)
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    png = nullptr;
    info = nullptr;
    if (file)
        std::fclose(file);
    file = nullptr;
}

void PngRowReader::readChunks()
{
    struct stat status {};
    if (::fstat(fileno(file), &status) != 0)
        throw std::runtime_error(std::strerror(errno));
    const long long fileBytes = status.st_size;
    std::array<unsigned char, 8> signature{};
    if (std::fread(signature.data(), 1, signature.size(), file) != signature.size() || signature != pngSignature)
        throw std::runtime_error("it is not a PNG file");
    long long offset = 8;
    bool ended = false;
    while (!ended) {
        unsigned char header[8];
        if (std::fread(header, 1, sizeof header, file) != sizeof header)
            throw std::runtime_error("the file is cut short");
        const unsigned long length = bigEndian(header);
        const std::string type(reinterpret_cast<const char*>(header) + 4, 4);
        if (length > 0x7FFFFFFFul || offset + 12 + static_cast<long long>(length) > fileBytes)
            throw std::runtime_error("the file is cut short");
        PngChunk chunk{type, {}};
        const bool wanted = type == "IHDR" || type == "zTXt" || type == pngBandTimesChunkType;
        if (wanted && length <= timesChunkLimit) {
            chunk.data.resize(length);
            if (length > 0 && std::fread(chunk.data.data(), 1, length, file) != length)
                throw std::runtime_error("the file is cut short");
            std::fseek(file, 4, SEEK_CUR); // the CRC: libpng checks the chunks it reads
        } else if (::fseeko(file, static_cast<off_t>(length) + 4, SEEK_CUR) != 0) {
            throw std::runtime_error(std::strerror(errno));
        }
        offset += 12 + static_cast<long long>(length);
        if (type == "IHDR" && chunk.data.size() == 13) {
            pictureSize = cv::Size(static_cast<int>(bigEndian(chunk.data.data())), static_cast<int>(bigEndian(chunk.data.data() + 4)));
            // 8 bits, colour type 2 (RGB), not interlaced: what Varnel writes.
            if (chunk.data[8] != 8 || chunk.data[9] != 2 || chunk.data[12] != 0 || pictureSize.width <= 0 || pictureSize.height <= 0)
                throw std::runtime_error("it is not an 8-bit RGB PNG as Varnel writes");
        } else if (type != "IHDR" && wanted) {
            // A band's line of the table, with its part in a piece's record, is well under 256
            // bytes, and a picture has no more bands than lines: more text than that is damage.
            const long long lines = std::max(pictureSize.width, pictureSize.height);
            const std::size_t limit = static_cast<std::size_t>(256 * (lines + 1) + (1 << 20));
            if (std::string text = bandTimesOfPngChunk(chunk, limit); !text.empty())
                times = std::move(text);
        }
        ended = type == "IEND";
    }
    if (pictureSize.empty())
        throw std::runtime_error("it has no PNG header");
    // Deflate packs at most about 1,032 bytes into one: a header that claims more pixels than the
    // file's bytes could hold is damage, said before a row is made for it.
    if ((1 + 3.0 * pictureSize.width) * pictureSize.height > 1100.0 * static_cast<double>(fileBytes) + 65536)
        throw std::runtime_error("the PNG is damaged: its header claims more pixels than the file holds");
}

void PngRowReader::startPixels()
{
    std::rewind(file);
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, keepPngError, ignorePngWarning);
    info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
        throw std::runtime_error("out of memory");
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    if (!readInfoOrJumpBack(png, info, file))
        throw std::runtime_error(failure);
}

void PngRowReader::readRows(cv::Mat& rows, int count)
{
    rows.create(count, pictureSize.width, CV_8UC3);
    for (int y = 0; y < count; ++y)
        if (!readRowOrJumpBack(png, rows.ptr(y)))
            throw std::runtime_error("the PNG is damaged: " + failure);
}
