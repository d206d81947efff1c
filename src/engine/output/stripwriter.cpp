/*
 * Turns RGB pictures into image files of a chosen format and answers questions about the formats,
 * all from one static table. A save goes from writeStrip(), which settles the band times text and
 * the optional time scale, to writePicture(), which opens an OutputFile, lets the format's encoder
 * fill it and commits it. encodeStrip() takes the same encoding step into memory instead. Encoders
 * report trouble by throwing; writePicture() and writeStrip() turn that into a Failure.
 */
#include "output/stripwriter.h"

#include "output/gifwriter.h"
#include "output/jpeg2000writer.h"
#include "output/jpegwriter.h"
#include "output/matpicture.h"
#include "output/memorysink.h"
#include "output/outputfile.h"
#include "output/pngwriter.h"
#include "output/tiffwriter.h"
#include "store/joinfailure.h"
#include "time/timescale.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

namespace {
// The formats that can be written while the picture's height is still unknown.
std::unique_ptr<RowStreamWriter> streamPng(ByteSink& sink, long long)
{
    return std::make_unique<PngWriter>(sink); // its height is written at the end, whatever was expected
}

// The estimate settles the kind of TIFF before any row is written: 0 or less gives a BigTIFF, as
// do more than 2^30 bytes of expected pixels. At 1000 pixels wide, 3000 bytes a row, a classic
// TIFF is chosen up to 357,913 expected rows.
std::unique_ptr<RowStreamWriter> streamTiff(ByteSink& sink, long long expectedRows)
{
    return std::make_unique<TiffWriter>(sink, expectedRows);
}

void encode(const PictureSource& source, StripFormat format, ByteSink& sink, const std::string& bandTimesCsv)
{
    if (source.isEmpty())
        throw std::runtime_error("the picture is empty");
    stripFormatInfo(format).encode(source, sink, bandTimesCsv);
}
} // namespace

std::vector<std::uint8_t> encodeStrip(const cv::Mat& rgb, StripFormat format, const std::string& bandTimesCsv)
{
    // A default cv::Mat is empty and not of type CV_8UC3, so an empty one is let through for
    // encode() to report as empty.
    if (!rgb.empty() && rgb.type() != CV_8UC3)
        throw std::runtime_error("the picture is not 8-bit RGB");
    MemorySink memory;
    encode(MatPicture(rgb), format, memory, bandTimesCsv);
    return std::move(memory.bytes);
}

// Built on the first call and never changed, so the references and pointers the lookups hand out
// stay valid while the program runs. The dialog's filters follow the row order; the rank number
// orders only formatsThatHold().
const std::vector<StripFormatInfo>& stripFormats()
{
    // Lossless formats are suggested first, the one that reads most widely before the others.
    static const std::vector<StripFormatInfo> formats{
        {StripFormat::Jpeg, "JPEG", "JPEG (*.jpg)", {".jpg", ".jpeg"}, JpegWriter::maxSide, false, false, 3,
         JpegWriter::encode, nullptr},
        {StripFormat::Png, "PNG", "PNG (*.png)", {".png"}, PngWriter::maxSide, true, true, 0, PngWriter::encode,
         streamPng},
        {StripFormat::Jpeg2000, "JPEG 2000", "JPEG 2000 (*.jp2)", {".jp2"}, Jpeg2000Writer::maxSide, true, false, 2,
         Jpeg2000Writer::encode, nullptr},
        {StripFormat::Gif, "GIF", "GIF (*.gif)", {".gif"}, GifWriter::maxSide, false, false, 4, GifWriter::encode, nullptr},
        {StripFormat::Tiff, "TIFF", "TIFF (*.tif)", {".tif", ".tiff"}, TiffWriter::maxSide, true, true, 1,
         TiffWriter::encode, streamTiff},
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

// Sorts pointers, so the shared table keeps its own order, then drops formats whose longest side
// is below `length`. The ranks put PNG before TIFF before JPEG 2000: if just those three fit, the
// text is "PNG, TIFF or JPEG 2000".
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
    // No format gives an empty text and one gives its bare name; the "or" below needs two.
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
    // Only the part after the last point counts: "a.b.PNG" gives ".png". A name with no extension
    // gives a bare ".", which matches no row.
    const QString suffix = QLatin1Char('.') + QFileInfo(path).suffix().toLower();
    for (const auto& format : stripFormats())
        for (const char* extension : format.extensions)
            if (suffix == QLatin1String(extension))
                return format.format;
    return std::nullopt;
}

QString stripFormatExtensionsText(bool everySpelling)
{
    // PNG, the default, first; then the table's order.
    QStringList extensions;
    for (const StripFormatInfo& format : stripFormats())
        for (const char* extension : format.extensions)
            if (everySpelling || extension == format.extension())
                extensions << QLatin1String(extension);
    // The table yields .jpg, .jpeg, .png and so on; moving index 2 (1 with first spellings only)
    // to the front keeps the others in order. This relies on the table having a ".png" entry.
    extensions.move(extensions.indexOf(QStringLiteral(".png")), 0);
    const QString last = extensions.takeLast();
    return extensions.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString encoderFailureText(const std::exception& error)
{
    // Memory and the scratch file fail an encoder as they fail a band: said the same way.
    const JoinFailure failure = JoinFailure::of(error);
    return failure.outOfMemory ? QStringLiteral("not enough memory to encode the picture") : failure.reason;
}

Failure writePicture(const PictureSource& source, const QString& path, StripFormat format, bool replaceExisting,
                     const std::function<void()>& committed, const std::string& bandTimesCsv)
{
    // Refuses early, before time goes into encoding; commit() gets the same flag, as a file may
    // appear meanwhile.
    if (!replaceExisting && QFileInfo::exists(path))
        return Failure(QStringLiteral("the file already exists"));
    OutputFile file(path);
    if (!file.open())
        return Failure(file.errorString());
    try {
        encode(source, format, file, bandTimesCsv);
    } catch (const std::exception& error) {
        return Failure(encoderFailureText(error));
    }
    if (!file.commit(replaceExisting, committed))
        return Failure(file.errorString());
    return Failure::none();
}

Failure writePicture(const cv::Mat& rgb, const QString& path, StripFormat format, bool replaceExisting,
                     const std::function<void()>& committed, const std::string& bandTimesCsv)
{
    return writePicture(MatPicture(rgb), path, format, replaceExisting, committed, bandTimesCsv);
}

Failure writeStrip(const PictureSource& strip, const BandTimes& times, const QString& path, StripFormat format,
                   const StripWriteOptions& options)
{
    try {
        const std::string timesText = options.timesText.empty() ? times.csv() : options.timesText;
        // Without a scale the source itself goes to the encoder, so it need not be loaded whole
        // here. The size is reported before the write, so it is set even when the write then
        // fails.
        if (!options.timeScale) {
            if (options.writtenSize)
                *options.writtenSize = strip.size();
            return writePicture(strip, path, format, options.replaceExisting, options.committed, timesText);
        }
        const cv::Mat picture = withTimeScale(strip.whole(), times, options.growthAxis);
        if (options.writtenSize)
            *options.writtenSize = picture.size();
        return writePicture(picture, path, format, options.replaceExisting, options.committed, timesText);
    } catch (const std::exception& error) {
        // writePicture() has already turned encoder exceptions into a Failure; what is caught here
        // comes from the steps around it, such as loading the whole strip or drawing the scale.
        const JoinFailure failure = JoinFailure::of(error);
        if (!failure.outOfMemory)
            return Failure(failure.reason);
        return Failure(options.timeScale ? QStringLiteral("not enough memory for the strip with its time scale; without it, "
                                                          "the strip can be saved")
                                         : QStringLiteral("not enough memory to encode the picture"));
    }
}

Failure writeTextFile(const std::string& text, const QString& path, bool replaceExisting)
{
    if (!replaceExisting && QFileInfo::exists(path))
        return Failure(QStringLiteral("the file already exists"));
    OutputFile file(path);
    if (!file.open() || !file.write(text.data(), text.size()) || !file.commit(replaceExisting))
        return Failure(file.errorString());
    return Failure::none();
}

// Acts on OutputFile as a whole, so text files are stopped along with pictures.
void stopWritingStrips()
{
    OutputFile::stopAll();
}

void resumeWritingStrips()
{
    OutputFile::allowAgain();
}

