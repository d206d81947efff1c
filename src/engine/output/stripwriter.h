#pragma once

#include "output/bytesink.h"
#include "output/pngwriter.h"
#include "output/rowstreamwriter.h"
#include "store/failure.h"
#include "store/picturesource.h"
#include "time/bandtimes.h"

#include <QString>

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class StripFormat { Jpeg, Png, Jpeg2000, Gif, Tiff };

// One output format: all that the rest of the program needs to know of it. Adding a format is its
// writer's file and one row of stripFormats().
struct StripFormatInfo {
    StripFormat format;
    const char* name;                    // as messages say it
    const char* filter;                  // the save dialog's filter text
    std::vector<const char*> extensions; // with the leading point; the first is the one written
    long long maxSide;                   // the longest side a picture of it may have
    bool lossless;
    bool carriesBandTimes;               // the band times go in the file itself
    int suggestionRank;                  // where messages name it among the formats that could do
    // Writes an RGB picture to `sink`, with the band times when it carries them. Throws
    // std::runtime_error with the reason when it cannot.
    void (*encode)(const PictureSource& source, ByteSink& sink, const std::string& bandTimesCsv);
    // An encoder that takes the rows as they come, for a strip written while it is made; null
    // when the format must have the whole picture. `expectedRows`: an estimate, 0 when unknown.
    std::unique_ptr<RowStreamWriter> (*stream)(ByteSink& sink, long long expectedRows);

    const char* extension() const { return extensions.front(); }
};

// The formats in the order the save dialog offers them.
const std::vector<StripFormatInfo>& stripFormats();
const StripFormatInfo& stripFormatInfo(StripFormat format);
// The dialog's filter list, ";;"-separated.
QString stripFormatFilters();
const StripFormatInfo* stripFormatForFilter(const QString& filter);
// The format a file name's extension names (.png, .jpg or .jpeg, .jp2, .gif, .tif or .tiff, in any case).
std::optional<StripFormat> stripFormatForPath(const QString& path);

// The extensions a strip's file may have, as messages list them: ".png, .jpg, .jpeg, .jp2, .gif, .tif or .tiff".
// With `everySpelling` false, each format's first only: ".png, .jpg, .jp2, .gif or .tif".
QString stripFormatExtensionsText(bool everySpelling = true);

// The longest side a picture of `format` may have.
long long stripFormatMaxSide(StripFormat format);
const char* stripFormatName(StripFormat format);
// The formats that can hold a picture with a side of `length` pixels, for a message ("PNG, JPEG 2000
// or TIFF").
QString formatsThatHold(long long length);

// Encodes an RGB picture into the bytes of a file of `format`. Throws std::runtime_error with the
// reason when it cannot.
// A PNG carries `bandTimesCsv` (BandTimes::csv()), when given, in a compressed chunk, a TIFF in its
// ImageDescription; the other formats have no room for it.
std::vector<std::uint8_t> encodeStrip(const cv::Mat& rgb, StripFormat format, const std::string& bandTimesCsv = {});

// What an exception thrown while encoding means, in a line: running out of memory is said as such,
// never in a library's own words.
QString encoderFailureText(const std::exception& error);

// Writes an RGB picture to `path`, all or nothing: every byte reaches the disk or the write fails
// and leaves no file behind (an existing file stays as it was). Without `replaceExisting` an
// existing file is a failure. `committed`, when given, is called once the file is in place, while
// the write still counts as under way. A failure carries its reason.
// The picture is read a few MiB at a time (GIF: whole), so a strip on disk is never whole in memory.
// A PNG or TIFF carries `bandTimesCsv` as encodeStrip() says.
Failure writePicture(const PictureSource& source, const QString& path, StripFormat format, bool replaceExisting = true,
                     const std::function<void()>& committed = {}, const std::string& bandTimesCsv = {});
Failure writePicture(const cv::Mat& rgb, const QString& path, StripFormat format, bool replaceExisting = true,
                     const std::function<void()>& committed = {}, const std::string& bandTimesCsv = {});

// How a strip is written with its band times (see writeStrip()).
struct StripWriteOptions {
    bool replaceExisting = true;
    // A labelled time scale drawn along the time axis (see withTimeScale()): the picture with it is
    // then made whole in memory.
    bool timeScale = false;
    int growthAxis = 0; // 0: bands stacked down, 1: stacked right
    std::function<void()> committed; // as for writePicture()
    // What the file carries in place of the bare band times (a part's record holding them); empty:
    // the times.
    std::string timesText;
    cv::Size* writtenSize = nullptr; // receives the size written (a time scale makes it larger)
};

// Writes a strip and its band times as every front end writes one: all or nothing, the times in
// the file when its format carries them, with a time scale when asked. A failure (memory
// included) carries its reason.
Failure writeStrip(const PictureSource& strip, const BandTimes& times, const QString& path, StripFormat format,
                   const StripWriteOptions& options = {});

// Writes a text file the same way, all or nothing.
Failure writeTextFile(const std::string& text, const QString& path, bool replaceExisting = true);

// Ends every write under way (its temporary file removed) and refuses all later ones; returns once
// no write of this process is half done, so that the process may leave at once.
void stopWritingStrips();
// Lets files be written again once every writer that stopWritingStrips() stopped has ended.
void resumeWritingStrips();
