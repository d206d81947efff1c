#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Still images taken as the frames of one strip (a time-lapse photographer's folder): which files
// are images, which a folder or a glob names, and their order and times.
class ImageSequence {
public:
    struct Image {
        QString path;
        double seconds = -1;   // the moment it was taken, in seconds since 1970-01-01 UTC
        bool fromExif = false; // else the file's modification time
        // False for an EXIF time without its UTC offset (OffsetTimeOriginal, OffsetTime): it is
        // then taken in this machine's time zone.
        bool zoneKnown = true;
    };

    // The kinds of still image taken as frames, by their extensions, in the order they are named:
    // the one list the folder reader, the Open dialog, the command line and Python go by.
    struct Kind {
        const char* name;                    // "JPEG"
        std::vector<const char*> extensions; // without the point, lower case
    };
    static const std::vector<Kind>& kinds();
    // "JPEG, PNG, TIFF" and `last` "WebP": `last` is " or " for a sentence, ", " for a list.
    static QString kindNames(const QString& last);
    // "*.jpg *.jpeg *.png *.tif *.tiff *.webp", for a file dialog's filter.
    static QString namePatterns();
    // "Cannot convert PATH: it holds no images (JPEG, PNG, TIFF or WebP)."
    static QString holdsNoImages(const QString& path);
    // A file of one of kinds(), by its extension.
    static bool isImagePath(const QString& path);
    // The text holds *, ? or [ and names no file: a pattern for images.
    static bool isGlob(const QString& text);
    // The images a folder holds (not its subfolders), or that a glob's last part matches, in any order.
    static QStringList imagesIn(const QString& folderOrGlob);
    // With their times, in natural name order (img2 before img10), or with `byTime` by the moment
    // each was taken, names breaking ties. The moment is EXIF's DateTimeOriginal (as the camera's
    // clock showed it, in local time), else the file's modification time.
    static std::vector<Image> ordered(const QStringList& paths, bool byTime);
    // The paths in natural name order.
    static QStringList inNameOrder(QStringList paths);
    // EXIF's DateTimeOriginal (with SubSecTimeOriginal), nothing when the file has none.
    struct Taken {
        double seconds = 0;
        bool zoneKnown = false;
    };
    static std::optional<Taken> exifTime(const QString& path);
    // EXIF's Orientation (1 to 8: how the stored picture is turned to be seen upright); 1 when
    // the file has none.
    static int exifOrientation(const QString& path);
    // The pages of a TIFF file (a stack holds many); 0 when it is no TIFF or cannot be read.
    static int tiffPages(const QString& path);
};
