#pragma once

#include "band/slicesettings.h"
#include "store/stripsnapshot.h"
#include "time/bandtimes.h"

#include <QString>
#include <QStringList>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <optional>
#include <vector>

// varnel.Strip: a strip made by a scan, its band times, and where it came from.
class PythonStrip {
public:
    PythonStrip(StripSnapshot strip, BandTimes times, Direction direction, QString source);
    // For pickle: all a strip holds, as numpy arrays and plain values, and the strip made again
    // from them, exactly (ValueError for a state that is not one).
    pybind11::tuple state() const;
    static PythonStrip fromState(const pybind11::tuple& state);

    // The pixels, H x W x 3 RGB uint8, read-only: a view of the strip's memory, put in one piece
    // at the first access where it lies in several (or partly in the scratch file).
    pybind11::array_t<std::uint8_t> pixels() const;
    // band, frame, time (seconds; NaN when unknown), and clock (datetime64[ms]) when the bands
    // carry clock times.
    pybind11::array times() const;
    std::string direction() const { return along == Direction::Rows ? "rows" : "columns"; }
    std::string source() const { return from.toStdString(); }
    long long bands() const { return bandTimes.count(); }
    // The moment of the file at which race time is 0 (zero=): None without one.
    std::optional<double> zero() const
    {
        return bandTimes.zeroOrigin() == BandTimes::ZeroOrigin::GivenTimes ? std::nullopt : bandTimes.zero();
    }
    // Writes the strip as its extension says, as the command line writes it; with `ruler`, a
    // labelled time scale along its time axis. Raises varnel.Error when it cannot.
    void save(const std::string& path, bool ruler) const;
    void saveTimes(const std::string& path) const;
    // Of a sequence of images: the names of those that could not be read.
    void setSkipped(const QStringList& names) { skippedImages = names; }
    std::vector<std::string> skipped() const
    {
        std::vector<std::string> names;
        for (const QString& name : skippedImages)
            names.push_back(name.toStdString());
        return names;
    }

private:
    double given(double seconds) const;

    mutable StripSnapshot strip; // let go once `whole` holds the pixels
    mutable cv::Mat whole;       // the strip in one piece, from the first look at its pixels
    BandTimes bandTimes;
    Direction along;
    QString from;
    QStringList skippedImages;
};
