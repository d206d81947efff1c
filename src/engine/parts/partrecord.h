#pragma once

#include "band/slicesettings.h"
#include "store/failure.h"
#include "store/picturesource.h"
#include "time/bandtimes.h"

#include <QString>

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct FrameRange;

// What a piece made with --part says of itself, carried in a comment line of its band times (so
// in a PNG's chunk and a TIFF's description alike): which input, made how, which part of how
// many, and the layout of its bands, which the band table alone does not keep.
struct PartRecord {
    QString input;               // the path as given, for messages
    long long inputBytes = 0;
    long long inputModifiedMs = 0;
    QString inputHeadHash;       // SHA-256 of the input's first MiB, in hex
    QString settings;            // describeSettings()
    int axis = 0;                // the strip's growth axis: 0 rows, 1 columns
    bool atFront = false;        // bands join before the strip (Invert)
    int index = 0;               // from 0
    int count = 1;
    long long firstFrame = 0;    // frame numbers, both included
    long long lastFrame = 0;
    long long step = 1;
    // Runs of consecutive bands alike: how many, their thickness, whether their times are
    // estimated (frame / frame rate).
    struct BandRun {
        long long bands = 0;
        int thickness = 1;
        bool estimated = false;
    };
    std::vector<BandRun> layout;
    // CRC-32 of the piece's pixels (RGB, row after row, as its file gives them back); nothing in
    // pieces made before pieces carried it.
    std::optional<std::uint32_t> pixelsCrc;
    // CRC-32 of the band table the record was written with (withBandTimes()); nothing as above.
    std::optional<std::uint32_t> timesCrc;

    // The input's size, modification time and head hash; a Failure when it cannot be read.
    // A folder of images (or a pattern) is read as its images' names, sizes and times.
    Failure readInput(const QString& path);
    Failure readImagesInput(const QString& path);
    // Everything that changes the strip, in one canonical line: parts made with the same options
    // have the same. `positionText`: --position as given (a moving slit's keyframes).
    static QString describeSettings(const SliceSettings& slice, bool centred, const QString& positionText,
                                    const FrameRange& range, long long maxLength);
    // describeSettings()' line as the command line words it (band=slice rather than the stored band=0).
    static QString settingsInWords(const QString& settings);
    // The layout of `times`' bands.
    void takeLayout(const BandTimes& times);
    long long bands() const;

    // The band table with this record in a comment line before it.
    std::string withBandTimes(const std::string& bandTimesCsv) const;
    // The record a band table carries; nothing when it carries none or it cannot be read (the
    // record is read as hostile: every count and sum is bounded by what one picture can hold).
    static std::optional<PartRecord> fromBandTimes(const std::string& bandTimesCsv);
    // Whether the band table has a record line at all, readable or not.
    static bool carriesRecord(const std::string& bandTimesCsv);
    // Whether the band table after the record line is the one the record was written with.
    bool bandTimesIntact(const std::string& bandTimesCsv) const;
    // `crc` carried on over `rows` (8-bit, row after row).
    static std::uint32_t crcOfRows(std::uint32_t crc, const cv::Mat& rows);
    // The CRC-32 of a picture's pixels, row after row, as its file gives them back.
    static std::uint32_t crcOfPicture(const PictureSource& picture);
    // The band table read back with this record's layout: each band as thick, and as estimated,
    // as it was made. False when the table and the layout do not agree.
    bool restoreTimes(const std::string& bandTimesCsv, BandTimes& times) const;
    // The same input, made the same way, split the same: parts of one strip.
    bool sameRunAs(const PartRecord& other) const;
};
