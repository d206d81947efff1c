/*
 * Keeps a finished strip for Python: its pixels as a read-only array, its band times as a
 * structured one, both written to files on request, and the whole as a tuple for pickling. The
 * pixels lie in one of two members: in strip until pixels() is first called, then in whole, with
 * strip emptied. Code that needs them has to look at whole first, as save() does. A strip made by
 * fromState() starts with whole filled.
 */
#include "pythonstrip.h"

#include "output/matpicture.h"
#include "output/stripwriter.h"
#include "pythonerrors.h"
#include "time/timescale.h"

#include <QFile>

#include <pybind11/stl.h>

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
    // These members change inside a const method: the first call moves the pixels, and later ones
    // skip this block.
    if (whole.empty()) {
        const cv::Size size = strip.size();
        // An empty strip gives a 0 x 0 x 3 array, so a script can still ask for its shape; neither
        // member changes.
        if (size.area() == 0)
            return py::array_t<std::uint8_t>(std::vector<py::ssize_t>{0, 0, 3});
        // The strip's own memory when it lies there in one piece; else it is put in one piece
        // once, here, and the pieces let go: every later access is a view of the same memory.
        try {
            // When read() throws, whole stays empty and strip is untouched, so save() can still
            // write the strip after the error.
            whole = strip.read(cv::Rect(0, 0, size.width, size.height));
        } catch (const std::exception&) {
            PythonErrors::raise(QStringLiteral("The strip (%1x%2) cannot be held whole in memory to be viewed; "
                                               "save() writes it, and bands() gives it a band at a time.")
                                    .arg(size.width)
                                    .arg(size.height));
        }
        // Let go after whole is filled; before that it holds the sole copy of the pixels.
        strip = StripSnapshot();
    }
    // The array holds the pixels alive, and is read-only: the strip's lines are never written
    // again, and neither may a script write them.
    auto* held = new cv::Mat(whole);
    const py::capsule owner(held, [](void* pixels) { delete static_cast<cv::Mat*>(pixels); });
    // The strides are in bytes: from row to row, pixel to pixel and channel to channel. The row's
    // is taken from the Mat, as rows may be padded: 640 pixels need 1920 bytes, but the step can
    // be more.
    py::array_t<std::uint8_t> array(std::vector<py::ssize_t>{held->rows, held->cols, 3},
                                    std::vector<py::ssize_t>{static_cast<py::ssize_t>(held->step[0]), 3, 1},
                                    held->data, owner);
    array.attr("setflags")(py::arg("write") = false);
    return array;
}

namespace {
// The first item of a pickled strip's state: a later Varnel that changes the state reads this one.
constexpr int stateVersion = 1;
// Bits that are joined in one byte: an estimated time with a guessed zone is 1 + 4 = 5. They are
// stored in pickles, so their values must stay as they are.
enum OriginFlag : std::uint8_t { Estimated = 1, Clock = 2, ZoneGuessed = 4 };
} // namespace

// Calls pixels(), so pickling puts the strip in one piece and can raise varnel.Error when memory
// is short.
py::tuple PythonStrip::state() const
{
    const auto count = static_cast<py::ssize_t>(bandTimes.count());
    py::array_t<long long> frames(count);
    py::array_t<double> seconds(count);
    py::array_t<std::uint8_t> flags(count);
    py::array_t<double> secondsPerLine(count);
    py::array_t<int> thicknesses(count);
    for (py::ssize_t band = 0; band < count; ++band) {
        const BandOrigin& origin = bandTimes.origin(band);
        frames.mutable_at(band) = origin.frame;
        seconds.mutable_at(band) = origin.seconds;
        flags.mutable_at(band) = static_cast<std::uint8_t>((origin.estimated ? Estimated : 0) | (origin.clock ? Clock : 0) |
                                                           (origin.zoneGuessed ? ZoneGuessed : 0));
        secondsPerLine.mutable_at(band) = origin.secondsPerLine;
        thicknesses.mutable_at(band) = bandTimes.thickness(band);
    }
    const py::object zero = bandTimes.zero() ? py::object(py::float_(*bandTimes.zero())) : py::object(py::none());
    // Twelve items, which fromState() reads by position; a change here needs the same change there
    // and another stateVersion.
    return py::make_tuple(stateVersion, pixels(), frames, seconds, flags, secondsPerLine, thicknesses, zero,
                          static_cast<int>(bandTimes.zeroOrigin()), direction(), source(), skipped());
}

PythonStrip PythonStrip::fromState(const py::tuple& state)
{
    // The size is tested first, so that state[0] is not read from an empty tuple.
    if (state.size() != 12 || !py::isinstance<py::int_>(state[0]) || state[0].cast<int>() != stateVersion)
        throw py::value_error("not the state of a varnel.Strip of this version");
    // c_style makes a packed row-by-row copy when the array is laid otherwise; the cv::Mat made
    // below relies on pixels 3 bytes apart.
    const auto pixels = state[1].cast<py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>>();
    const auto frames = state[2].cast<py::array_t<long long, py::array::forcecast>>();
    const auto seconds = state[3].cast<py::array_t<double, py::array::forcecast>>();
    const auto flags = state[4].cast<py::array_t<std::uint8_t, py::array::forcecast>>();
    const auto secondsPerLine = state[5].cast<py::array_t<double, py::array::forcecast>>();
    const auto thicknesses = state[6].cast<py::array_t<int, py::array::forcecast>>();
    const std::string along = state[9].cast<std::string>();
    const py::ssize_t count = frames.size();
    // ndim is tested before shape(2), which throws for an array with fewer dimensions. The equal
    // sizes keep the at(band) calls below in range.
    if (pixels.ndim() != 3 || pixels.shape(2) != 3 || (along != "rows" && along != "columns") || seconds.size() != count ||
        flags.size() != count || secondsPerLine.size() != count || thicknesses.size() != count)
        throw py::value_error("not the state of a varnel.Strip: its parts do not agree");
    const Direction direction = along == "rows" ? Direction::Rows : Direction::Columns;
    BandTimes times;
    long long lines = 0;
    for (py::ssize_t band = 0; band < count; ++band) {
        BandOrigin origin;
        origin.frame = frames.at(band);
        origin.seconds = seconds.at(band);
        origin.estimated = (flags.at(band) & Estimated) != 0;
        origin.clock = (flags.at(band) & Clock) != 0;
        origin.zoneGuessed = (flags.at(band) & ZoneGuessed) != 0;
        origin.secondsPerLine = secondsPerLine.at(band);
        if (thicknesses.at(band) < 1)
            throw py::value_error("not the state of a varnel.Strip: a band without lines");
        times.add(origin, thicknesses.at(band), false);
        lines += thicknesses.at(band);
    }
    // Bands 1, 2 and 1 lines thick need 4 rows of pixels, or 4 columns when the direction is
    // "columns".
    if (lines != pixels.shape(direction == Direction::Rows ? 0 : 1))
        throw py::value_error("not the state of a varnel.Strip: its bands do not cover its pixels");
    if (!state[7].is_none())
        times.setZero(state[7].cast<double>(), static_cast<BandTimes::ZeroOrigin>(state[8].cast<int>() == 1 ? 1 : 0));
    PythonStrip strip(StripSnapshot(), std::move(times), direction, QString::fromStdString(state[10].cast<std::string>()));
    // The Mat only borrows the array's memory, which may go when this function returns, so
    // copyTo() gives the strip its own. The const_cast is there because cv::Mat takes no const
    // pointer; nothing is written through it.
    cv::Mat(static_cast<int>(pixels.shape(0)), static_cast<int>(pixels.shape(1)), CV_8UC3,
            const_cast<std::uint8_t*>(pixels.data()), static_cast<size_t>(pixels.strides(0)))
        .copyTo(strip.whole);
    for (const std::string& name : state[11].cast<std::vector<std::string>>())
        strip.skippedImages << QString::fromStdString(name);
    return strip;
}

// With the zero at 12.5, a band at 15.0 is told as 2.5 and one at 10.0 as -2.5.
double PythonStrip::given(double seconds) const
{
    // Race times from a zero of the file, as the band table has them; times a script gave below
    // zero are kept from a zero before them, and so told back as given.
    return bandTimes.zero() ? seconds - *bandTimes.zero() : seconds;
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
    // Four fields of 8 bytes at most, without padding: 24 bytes a row, or 32 with the clock. The
    // offsets in the memcpy calls below follow the order of the fields above.
    const py::ssize_t stride = type.itemsize();
    // Clock times (photographs) are told in `time` as seconds from the first frame, as a video's
    // are; `clock` keeps the moment.
    double firstClock = 0;
    // Looks for the lowest frame number with a known clock time and not for the first band, as the
    // bands need not lie in frame order.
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
        // Negative seconds stand for an unknown time and become NaN. With a first clock time of
        // 1000.0, a band at 1002.5 is told as 2.5.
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
    Failure error;
    {
        // Nothing in this block touches Python; the failure is carried out in error and raised
        // once the GIL is back.
        py::gil_scoped_release released;
        StripWriteOptions options;
        options.timeScale = ruler;
        options.growthAxis = along == Direction::Rows ? 0 : 1;
        // Writes from whole when pixels() has filled it, since strip is empty by then; otherwise
        // from strip, without putting it in one piece.
        error = whole.empty() ? writeStrip(strip, bandTimes, file, *format, options)
                              : writeStrip(MatPicture(whole), bandTimes, file, *format, options);
    }
    if (error)
        PythonErrors::raise(QStringLiteral("Cannot write %1: %2").arg(file, error.message()));
}

void PythonStrip::saveTimes(const std::string& path) const
{
    const QString file = QFile::decodeName(QByteArray::fromStdString(path));
    Failure error;
    {
        // As in save(), the failure is kept until the GIL is held again.
        py::gil_scoped_release released;
        error = writeTextFile(bandTimes.csv(), file);
    }
    if (error)
        PythonErrors::raise(QStringLiteral("Cannot write %1: %2").arg(file, error.message()));
}
