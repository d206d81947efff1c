#include "pythonstrip.h"

#include "pythonerrors.h"
#include "stripwriter.h"
#include "timescale.h"

#include <QFile>

#include <cmath>
#include <cstring>
#include <limits>

namespace py = pybind11;

PythonStrip::PythonStrip(StripSnapshot strip, BandTimes times, Direction direction, QString source)
    : strip(std::move(strip)), bandTimes(std::move(times)), along(direction), from(std::move(source))
{
}

py::array_t<std::uint8_t> PythonStrip::pixels() const
{
    if (whole.empty()) {
        const cv::Size size = strip.size();
        if (size.area() == 0)
            return py::array_t<std::uint8_t>(std::vector<py::ssize_t>{0, 0, 3});
        // The strip's own memory when it lies there in one piece; else it is put in one piece
        // once, here, and the pieces let go: every later access is a view of the same memory.
        try {
            whole = strip.read(cv::Rect(0, 0, size.width, size.height));
        } catch (const std::exception&) {
            PythonErrors::raise(QStringLiteral("The strip (%1x%2) cannot be held whole in memory to be viewed; "
                                               "save() writes it, and bands() gives it a band at a time.")
                                    .arg(size.width)
                                    .arg(size.height));
        }
        strip = StripSnapshot();
    }
    // The array holds the pixels alive, and is read-only: the strip's lines are never written
    // again, and neither may a script write them.
    auto* held = new cv::Mat(whole);
    const py::capsule owner(held, [](void* pixels) { delete static_cast<cv::Mat*>(pixels); });
    py::array_t<std::uint8_t> array(std::vector<py::ssize_t>{held->rows, held->cols, 3},
                                    std::vector<py::ssize_t>{static_cast<py::ssize_t>(held->step[0]), 3, 1},
                                    held->data, owner);
    array.attr("setflags")(py::arg("write") = false);
    return array;
}

double PythonStrip::given(double seconds) const
{
    // Times a script gave below zero are kept from a zero before them: told back as given.
    return bandTimes.zero() && bandTimes.zeroOrigin() == BandTimes::ZeroOrigin::GivenTimes ? seconds - *bandTimes.zero()
                                                                                           : seconds;
}

py::array PythonStrip::times() const
{
    const bool clock = bandTimes.hasClockTimes();
    py::list fields;
    fields.append(py::make_tuple("band", "<i8"));
    fields.append(py::make_tuple("frame", "<i8"));
    fields.append(py::make_tuple("time", "<f8"));
    if (clock)
        fields.append(py::make_tuple("clock", "<M8[ms]"));
    const py::dtype type = py::dtype::from_args(fields);
    py::array table(type, std::vector<py::ssize_t>{static_cast<py::ssize_t>(bandTimes.count())});
    const py::ssize_t stride = type.itemsize();
    // Clock times (photographs) are told in `time` as seconds from the first frame, as a video's
    // are; `clock` keeps the moment.
    double firstClock = 0;
    long long firstFrame = std::numeric_limits<long long>::max();
    for (long long band = 0; band < bandTimes.count(); ++band) {
        const BandOrigin& origin = bandTimes.origin(band);
        if (origin.clock && origin.seconds >= 0 && origin.frame < firstFrame) {
            firstFrame = origin.frame;
            firstClock = origin.seconds;
        }
    }
    auto* bytes = static_cast<char*>(table.mutable_data());
    for (long long band = 0; band < bandTimes.count(); ++band) {
        const BandOrigin& origin = bandTimes.origin(band);
        char* row = bytes + band * stride;
        const long long frame = origin.frame;
        const double time = origin.seconds < 0 ? std::numeric_limits<double>::quiet_NaN()
                            : origin.clock    ? origin.seconds - firstClock
                                              : given(origin.seconds);
        std::memcpy(row, &band, 8);
        std::memcpy(row + 8, &frame, 8);
        std::memcpy(row + 16, &time, 8);
        if (clock) {
            // NaT for a band whose clock time is not known.
            const long long milliseconds = origin.clock && origin.seconds >= 0 ? std::llround(origin.seconds * 1000)
                                                                              : std::numeric_limits<long long>::min();
            std::memcpy(row + 24, &milliseconds, 8);
        }
    }
    return table;
}

void PythonStrip::save(const std::string& path, bool ruler) const
{
    const QString file = QFile::decodeName(QByteArray::fromStdString(path));
    const std::optional<StripFormat> format = stripFormatForPath(file);
    if (!format)
        throw py::value_error("the file name must end in .png, .jpg, .jpeg, .jp2, .gif, .tif or .tiff, not '" + path + "'");
    QString error;
    {
        py::gil_scoped_release released;
        if (!whole.empty()) {
            try {
                error = writeStrip(ruler ? withTimeScale(whole, bandTimes, along == Direction::Rows ? 0 : 1) : whole, file,
                                   *format, true, {}, bandTimes.csv());
            } catch (const std::exception&) {
                error = QStringLiteral("not enough memory for the strip with its time scale; without it, the strip can be saved");
            }
        } else {
            error = ruler ? writeWithTimeScale(strip, bandTimes, file, *format, true, {})
                          : writeStrip(strip, file, *format, true, {}, bandTimes.csv());
        }
    }
    if (!error.isEmpty())
        PythonErrors::raise(QStringLiteral("Cannot write %1: %2").arg(file, error));
}

void PythonStrip::saveTimes(const std::string& path) const
{
    const QString file = QFile::decodeName(QByteArray::fromStdString(path));
    QString error;
    {
        py::gil_scoped_release released;
        error = writeTextFile(bandTimes.csv(), file);
    }
    if (!error.isEmpty())
        PythonErrors::raise(QStringLiteral("Cannot write %1: %2").arg(file, error));
}
