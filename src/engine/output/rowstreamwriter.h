#pragma once

#include <opencv2/core/mat.hpp>

#include <string>

// An encoder that takes a picture's rows as they come, its height known only at the end (a strip
// written while it is made). Each call throws std::runtime_error with the reason when it cannot.
class RowStreamWriter {
public:
    virtual ~RowStreamWriter() = default;
    virtual void start(int width) = 0;
    // RGB rows as wide as start() said.
    virtual void writeRows(const cv::Mat& rows) = 0;
    // The picture is `rows` high; the file carries `bandTimesCsv` when its format can.
    virtual void finish(long long rows, const std::string& bandTimesCsv) = 0;
};
