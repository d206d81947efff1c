/*
 * Finds still images in a folder or by a pattern, reads what their metadata says, and puts them in
 * order. The table in kinds() decides what counts as an image, and the messages, dialog patterns
 * and path test are all built from it. A listing from imagesIn can go to inNameOrder, which looks
 * at names alone, or to ordered, which opens each file for its EXIF time and falls back on the
 * file's modification time. Both share one comparison of names, so equal times still give a
 * predictable order.
 */
#include "source/imagesequence.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <tiffio.h>

namespace {
// Names compared as people read them: runs of digits by their value (img2 before img10), the
// rest character by character.
bool naturallyBefore(const QString& a, const QString& b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int endA = i;
            int endB = j;
            while (endA < a.size() && a[endA].isDigit())
                ++endA;
            while (endB < b.size() && b[endB].isDigit())
                ++endB;
            // Leading zeros aside, a longer run is a larger number; runs as long compare digit by digit.
            QStringView runA = QStringView(a).mid(i, endA - i);
            QStringView runB = QStringView(b).mid(j, endB - j);
            while (runA.size() > 1 && runA.front() == QLatin1Char('0'))
                runA = runA.mid(1);
            while (runB.size() > 1 && runB.front() == QLatin1Char('0'))
                runB = runB.mid(1);
            // With the zeros gone, "007" against "12" is one digit against two, so 7 comes first,
            // with no conversion to an integer that a long run could overflow.
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            if (const int order = runA.compare(runB); order != 0)
                return order < 0;
            // Equal values may have runs of different lengths ("01" and "1"), so each index moves
            // to the end of its own run.
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // At least one name is used up here; the one with less left goes first, so "img" comes before
    // "img2".
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    return a < b; // the same but for leading zeros: any fixed order
}

QString exifText(ExifData* data, ExifIfd ifd, ExifTag tag)
{
    ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
    if (!entry)
        return QString();
    // The value is cut to what fits in this buffer, which is ample for the dates, offsets and
    // fractions read here.
    char text[64] = {};
    exif_entry_get_value(entry, text, sizeof text);
    return QString::fromLatin1(text).trimmed();
}
} // namespace

const std::vector<ImageSequence::Kind>& ImageSequence::kinds()
{
    static const std::vector<Kind> table{
        {"JPEG", {"jpg", "jpeg"}}, {"PNG", {"png"}}, {"TIFF", {"tif", "tiff"}}, {"WebP", {"webp"}}};
    return table;
}

QString ImageSequence::kindNames(const QString& last)
{
    QStringList names;
    for (const Kind& kind : kinds())
        names << QLatin1String(kind.name);
    // The last name is taken off so that it can be joined differently: with " or " the result is
    // "JPEG, PNG, TIFF or WebP".
    const QString final = names.takeLast();
    return names.join(QStringLiteral(", ")) + last + final;
}

QString ImageSequence::namePatterns()
{
    QStringList patterns;
    for (const Kind& kind : kinds())
        for (const char* extension : kind.extensions)
            patterns << QStringLiteral("*.") + QLatin1String(extension);
    return patterns.join(QLatin1Char(' '));
}

QString ImageSequence::holdsNoImages(const QString& path)
{
    return QStringLiteral("Cannot convert %1: it holds no images (%2).")
        .arg(QDir::toNativeSeparators(path), kindNames(QStringLiteral(" or ")));
}

bool ImageSequence::isImagePath(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const Kind& kind : kinds())
        for (const char* extension : kind.extensions)
            if (suffix == QLatin1String(extension))
                return true;
    return false;
}

bool ImageSequence::isGlob(const QString& text)
{
    // An existing file or folder whose name holds one of these characters, such as "trip[1]", is
    // taken as itself and not as a pattern.
    return text.contains(QRegularExpression(QStringLiteral("[*?\\[]"))) && !QFileInfo::exists(text);
}

QStringList ImageSequence::imagesIn(const QString& folderOrGlob)
{
    const QFileInfo info(folderOrGlob);
    const bool folder = info.isDir();
    QDir dir(folder ? folderOrGlob : info.path());
    // An empty filter list matches every file. For a pattern, only the last part of the path is
    // matched; the folder before it is taken literally.
    const QStringList names = dir.entryList(folder ? QStringList() : QStringList{info.fileName()}, QDir::Files);
    QStringList images;
    for (const QString& name : names)
        if (isImagePath(name))
            images << dir.filePath(name);
    return images;
}

std::optional<ImageSequence::Taken> ImageSequence::exifTime(const QString& path)
{
    std::unique_ptr<ExifData, void (*)(ExifData*)> data(exif_data_new_from_file(QFile::encodeName(path).constData()),
                                                         exif_data_unref);
    if (!data)
        return std::nullopt;
    const QString taken = exifText(data.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
    // An absent tag gives an empty text, which fails to parse and ends in no time at all. A valid
    // one is read as local time until an offset is found.
    QDateTime moment = QDateTime::fromString(taken, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!moment.isValid())
        return std::nullopt;
    // The camera's UTC offset when the photograph was taken ("+02:00"), where it gives one.
    Taken result;
    static const QRegularExpression offsetForm(QStringLiteral("^([+-])(\\d\\d):(\\d\\d)$"));
    // The offset recorded for the original moment is preferred; the general one is tried only when
    // that is missing or malformed.
    for (const ExifTag tag : {EXIF_TAG_OFFSET_TIME_ORIGINAL, EXIF_TAG_OFFSET_TIME}) {
        const QRegularExpressionMatch offset = offsetForm.match(exifText(data.get(), EXIF_IFD_EXIF, tag));
        if (!offset.hasMatch())
            continue;
        // "+02:00" gives (2 * 60 + 0) * 60 = 7200 seconds.
        const int seconds = (offset.captured(2).toInt() * 60 + offset.captured(3).toInt()) * 60;
        // The date and clock reading stay as they are and only their zone changes: 12:00 at +02:00
        // becomes the moment 10:00 UTC.
        moment = QDateTime(moment.date(), moment.time(), Qt::OffsetFromUTC, offset.captured(1) == QLatin1String("-") ? -seconds : seconds);
        result.zoneKnown = true;
        break;
    }
    result.seconds = moment.toMSecsSinceEpoch() / 1000.0;
    const QString fraction = exifText(data.get(), EXIF_IFD_EXIF, EXIF_TAG_SUB_SEC_TIME_ORIGINAL);
    // The tag holds the digits after the decimal point, so "25" adds 0.25 and "050" adds 0.05;
    // leading zeros count, hence the text is joined and not the number.
    if (!fraction.isEmpty() && fraction.size() <= 9 && fraction.toLongLong() >= 0)
        result.seconds += (QStringLiteral("0.") + fraction).toDouble();
    return result;
}

int ImageSequence::exifOrientation(const QString& path)
{
    std::unique_ptr<ExifData, void (*)(ExifData*)> data(exif_data_new_from_file(QFile::encodeName(path).constData()),
                                                         exif_data_unref);
    if (!data)
        return 1;
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // The entry must be a single two-byte value before exif_get_short reads two bytes from its
    // data. Anything else counts as orientation 1, the upright one.
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components != 1 || entry->size < 2)
        return 1;
    // EXIF data may be big- or little-endian, as the file's own header says.
    const int orientation = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

namespace {
// A non-zero return tells libtiff the message was dealt with, so its global handler does not print
// it as well.
int quietTiff(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}
} // namespace

int ImageSequence::tiffPages(const QString& path)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietTiff, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietTiff, nullptr);
    TIFF* file = TIFFOpenExt(QFile::encodeName(path).constData(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!file)
        return 0;
    // Counting follows the chain of directories through the file without decoding pixels.
    const int pages = TIFFNumberOfDirectories(file);
    TIFFClose(file);
    return pages;
}

std::vector<ImageSequence::Image> ImageSequence::ordered(const QStringList& paths, bool byTime)
{
    std::vector<Image> images;
    for (const QString& path : paths) {
        Image image;
        image.path = path;
        if (const std::optional<Taken> taken = exifTime(path)) {
            image.seconds = taken->seconds;
            image.fromExif = true;
            image.zoneKnown = taken->zoneKnown;
        } else {
            image.seconds = QFileInfo(path).lastModified().toMSecsSinceEpoch() / 1000.0;
        }
        images.push_back(image);
    }
    // Without byTime, or when two times are equal as in a burst, the names decide. They are
    // compared as whole paths, so images from different folders are grouped by folder first.
    std::stable_sort(images.begin(), images.end(), [&](const Image& a, const Image& b) {
        if (byTime && a.seconds != b.seconds)
            return a.seconds < b.seconds;
        return naturallyBefore(a.path, b.path);
    });
    return images;
}

QStringList ImageSequence::inNameOrder(QStringList paths)
{
    // The list was passed by value, so the caller's own order is left alone.
    std::stable_sort(paths.begin(), paths.end(), naturallyBefore);
    return paths;
}
