#pragma once

#include "store/failure.h"

#include <QString>

#include <opencv2/core/mat.hpp>

#include <memory>
#include <string>

// A strip file Varnel wrote (PNG or TIFF) read back top to bottom, a few rows at a time, with
// the band times it carries: what joins pieces into one strip without holding any of them whole.
class RowReader {
public:
    virtual ~RowReader() = default;
    virtual cv::Size size() const = 0;
    // The band times the file carries (BandTimes::csv()); empty when none.
    virtual const std::string& bandTimesCsv() const = 0;
    // The next `count` rows, RGB, into `rows` (count × width). Throws std::runtime_error with
    // the reason when the file cannot give them (damaged, cut short).
    virtual void readRows(cv::Mat& rows, int count) = 0;

    // Opens `path` by what its first bytes say it is; a Failure when it is neither a PNG nor a
    // TIFF, cannot be read, or is not 8-bit RGB.
    static Expected<std::unique_ptr<RowReader>> open(const QString& path);
};
