// import varnel: slit-scan strips and their band times as numpy arrays, made by the same engine as
// the window and varnel-cli.
#include "arrayfeed.h"
#include "bandstream.h"
#include "pythonerrors.h"
#include "pythonstrip.h"
#include "run/scanwords.h"
#include "run/stripjob.h"
#include "scanrunner.h"
#include "source/imagesequence.h"
#include "source/videoprobe.h"

#include <QFile>
#include <QFileInfo>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace {
// A path as Python gives it (str, bytes or os.PathLike), as the file system names it.
QString pathOf(const py::handle& given)
{
    const py::bytes encoded = py::module_::import("os").attr("fsencode")(given);
    return QFile::decodeName(QByteArray::fromStdString(std::string(encoded)));
}

// A path as the strip's writers take it: the file system's bytes.
std::string fileName(const py::object& given)
{
    if (!py::isinstance<py::str>(given) && !py::isinstance<py::bytes>(given) && !py::hasattr(given, "__fspath__"))
        throw py::type_error("path must be a str, bytes or os.PathLike, not " +
                             std::string(py::str(given.get_type().attr("__name__"))));
    return QFile::encodeName(pathOf(given)).toStdString();
}

bool isPath(const py::handle& given)
{
    return py::isinstance<py::str>(given) || py::isinstance<py::bytes>(given) ||
           py::hasattr(given, "__fspath__");
}

// A keyword's value as the command line would write it: numbers as numbers, text as it is.
QString wordOf(const py::handle& value)
{
    if (value.is_none())
        return QString();
    if (py::isinstance<py::bool_>(value))
        return QString::fromStdString(py::str(value)); // refused by the readers as not a number
    return QString::fromStdString(py::str(value));
}

struct ScanKeywords {
    py::object direction, position, width, side, band, angle, start, stop, step, order, memoryLimit;
};

using KnownKeywords = std::vector<std::pair<const char*, py::object>>;

// Keyword arguments read by name with their defaults, as a Python function reads them; an unknown
// one is the TypeError Python gives, with the nearest known name suggested.
py::dict keywordsOf(const char* function, const py::kwargs& given, const KnownKeywords& known)
{
    py::dict values;
    py::list names;
    for (const auto& [name, fallback] : known) {
        values[name] = fallback;
        names.append(name);
    }
    for (const auto& item : given) {
        const std::string key = py::str(item.first);
        if (!values.contains(py::str(key))) {
            const py::list close = py::module_::import("difflib").attr("get_close_matches")(key, names, 1);
            const std::string hint = close.empty() ? "" : " (did you mean '" + std::string(py::str(close[0])) + "'?)";
            throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" + key + "'" + hint);
        }
        values[py::str(key)] = item.second;
    }
    return values;
}

KnownKeywords scanKeywords()
{
    return {{"direction", py::str("rows")}, {"position", py::int_(0)},     {"width", py::int_(1)},
            {"side", py::str("standard")},  {"band", py::str("slice")},    {"angle", py::none()},
            {"start", py::none()},          {"stop", py::none()},          {"step", py::int_(1)},
            {"order", py::str("name")},     {"memory_limit", py::none()}, {"times", py::none()}};
}

ScanKeywords scanKeywordsFrom(const py::dict& read)
{
    return ScanKeywords{read["direction"], read["position"], read["width"], read["side"],  read["band"],         read["angle"],
                        read["start"],     read["stop"],     read["step"],  read["order"], read["memory_limit"]};
}

// The frames a source names: a video (nothing in `images`), still images in the order asked, or
// frames the script hands over.
struct Source {
    QString path;
    QStringList images;
    bool sequence = false;
    std::shared_ptr<ArrayFeed> frames;
};

// A list of image paths, rather than of frames.
bool isPathList(const py::object& given)
{
    return (py::isinstance<py::list>(given) || py::isinstance<py::tuple>(given)) && py::len(given) > 0 &&
           isPath(given[py::int_(0)]);
}

Source sourceOf(const py::object& given, const py::object& times)
{
    Source source;
    if (!isPath(given) && !isPathList(given)) {
        if (!py::hasattr(given, "__iter__"))
            throw py::type_error("source must be a video path, a folder or glob of images, a list of image paths, "
                                 "or an iterable of frames");
        source.path = QStringLiteral("frames");
        source.frames = std::make_shared<ArrayFeed>(given, times);
        return source;
    }
    if (!times.is_none())
        PythonErrors::badKeyword(QStringLiteral("times are for frames given as arrays; a file's are its own"));
    if (isPath(given)) {
        source.path = pathOf(given);
        if (ImageSequence::isGlob(source.path)) {
            source.images = ImageSequence::imagesIn(source.path);
            source.sequence = true;
            if (source.images.isEmpty())
                PythonErrors::raise(QStringLiteral("No image matches %1.").arg(source.path));
            return source;
        }
        PythonErrors::requireReadable(source.path);
        if (QFileInfo(source.path).isDir()) {
            source.images = ImageSequence::imagesIn(source.path);
            source.sequence = true;
        }
        return source;
    }
    if (py::isinstance<py::list>(given) || py::isinstance<py::tuple>(given)) {
        for (const py::handle item : given) {
            if (!isPath(item))
                throw py::type_error("a list source holds image paths");
            const QString image = pathOf(item);
            PythonErrors::requireReadable(image);
            source.images << image;
        }
        if (source.images.isEmpty())
            PythonErrors::badKeyword(QStringLiteral("source: the list of images is empty"));
        source.path = QFileInfo(source.images.constFirst()).absolutePath();
        source.sequence = true;
        return source;
    }
    throw py::type_error("source must be a video path, a folder or glob of images, or a list of image paths");
}

QString textOf(const py::object& value, const char* otherwise)
{
    return value.is_none() ? QString::fromLatin1(otherwise) : wordOf(value);
}

void readBand(const ScanKeywords& keywords, ScanWords::Band& band)
{
    if (const auto problem = ScanWords::readBand(QString(), textOf(keywords.direction, "rows"),
                                                 textOf(keywords.side, "standard"), textOf(keywords.band, "slice"),
                                                 wordOf(keywords.angle), textOf(keywords.position, "0"),
                                                 textOf(keywords.width, "1"), band))
        PythonErrors::badKeyword(*problem);
}

// The job the keywords ask for, its band read into `band`.
StripJob jobFor(const Source& source, const ScanKeywords& keywords, ScanWords::Band& band)
{
    const auto text = textOf;
    readBand(keywords, band);
    FrameRange range;
    if (const auto problem = ScanWords::readRange(QString(), QStringLiteral("start"), wordOf(keywords.start),
                                                  QStringLiteral("stop"), wordOf(keywords.stop), text(keywords.step, "1"),
                                                  range))
        PythonErrors::badKeyword(*problem);
    const QString orderText = text(keywords.order, "name");
    const std::optional<int> order = ScanWords::order().valueOf(orderText);
    if (!order)
        PythonErrors::badKeyword(ScanWords::order().errorFor(QString(), orderText));
    // Frames handed over have times only when the script gives them.
    const bool inSeconds = (range.from && !range.from->isFrame) || (range.to && !range.to->isFrame);
    if (source.frames && !source.frames->hasTimes() && inSeconds)
        PythonErrors::badKeyword(QStringLiteral("start and stop in seconds need times= for frames given as arrays; "
                                                "give frame numbers such as \"40f\", or times="));
    if (source.frames && !source.frames->hasTimes() && band.positionPath && band.positionPath->keyedBySeconds())
        PythonErrors::badKeyword(QStringLiteral("a slit moving by seconds needs times= for frames given as arrays; "
                                                "give its keyframes in frames such as \"0@0f,40@50f\", or times="));
    // Times given below zero are handed on later by the feed's offset: bounds in seconds too.
    if (source.frames)
        for (std::optional<FrameRange::Bound>* bound : {&range.from, &range.to})
            if (*bound && !(*bound)->isFrame)
                (*bound)->seconds += source.frames->timesOffset();
    StripJob job(source.path, band.slice, band.centred, range);
    if (band.positionPath && source.frames)
        band.positionPath->delayTimes(source.frames->timesOffset());
    if (band.positionPath)
        job.setPositionPath(*band.positionPath);
    if (!keywords.memoryLimit.is_none()) {
        const std::optional<long long> bytes = ScanWords::byteSize(wordOf(keywords.memoryLimit));
        if (!bytes)
            PythonErrors::badKeyword(QStringLiteral("memory_limit must be a size such as 512M or 2G, not '%1'.")
                                         .arg(wordOf(keywords.memoryLimit)));
        // As the command line: a limit below one band of the video is refused, not crept under.
        if (!source.frames && !source.sequence) {
            const VideoProbe probe = probeVideo(source.path);
            const bool rows = band.slice.direction == Direction::Rows;
            const int extent = rows ? probe.info.height : probe.info.width;
            const long long bandBytes = 3LL * (rows ? probe.info.width : probe.info.height) * band.slice.thicknessWithin(extent);
            if (probe.readable && bandBytes > *bytes)
                PythonErrors::badKeyword(QStringLiteral("memory_limit %1 is less than one band of %2 (%3 bytes).")
                                             .arg(wordOf(keywords.memoryLimit), source.path)
                                             .arg(bandBytes));
        }
        job.setMemoryBudget(*bytes);
    }
    if (source.frames)
        job.useFrames(source.frames.get());
    if (source.frames && source.frames->timesOffset() > 0)
        job.setTimeZero(source.frames->timesOffset(), BandTimes::ZeroOrigin::GivenTimes);
    if (source.sequence) {
        if (range.from || range.to)
            PythonErrors::badKeyword(QStringLiteral("start and stop are for videos; a sequence of images takes step."));
        std::vector<ImageSequence::Image> images = ImageSequence::ordered(source.images, *order == 1);
        if (images.empty())
            PythonErrors::raise(QStringLiteral("Cannot convert %1: it holds no images (JPEG, PNG, TIFF or WebP).")
                                    .arg(source.path));
        job.useImages(std::move(images));
    }
    return job;
}

// Images that could not be read are skipped, as the command line skips them, and said.
void warnOfSkipped(const StripJobResult& result)
{
    if (result.unreadableImages.isEmpty())
        return;
    const QString message = QStringLiteral("%1 unreadable image%2 skipped: %3")
                                .arg(result.unreadableImages.size())
                                .arg(result.unreadableImages.size() == 1 ? QStringLiteral(" was") : QStringLiteral("s were"))
                                .arg(result.unreadableImages.join(QStringLiteral(", ")));
    if (PyErr_WarnEx(PyExc_UserWarning, message.toUtf8().constData(), 1) != 0)
        throw py::error_already_set();
}

StripJobResult runJob(StripJob& job, const Source& source, const py::object& progress)
{
    StripJobResult result = ScanRunner::run(job, progress);
    if (source.frames)
        source.frames->raiseFailure(); // a bad frame, or the script's own exception
    if (!result.error.isEmpty())
        PythonErrors::raise(result.error);
    return result;
}

PythonStrip scan(const py::object& given, const ScanKeywords& keywords, const py::object& times,
                 const py::object& progress)
{
    const Source source = sourceOf(given, times);
    ScanWords::Band band;
    StripJob job = jobFor(source, keywords, band);
    StripJobResult result = runJob(job, source, progress);
    warnOfSkipped(result);
    PythonStrip strip(std::move(result.strip), std::move(result.times), band.slice.direction, source.path);
    strip.setSkipped(result.unreadableImages);
    return strip;
}

std::vector<PythonStrip> slits(const py::object& given, const py::list& bands, ScanKeywords keywords,
                               const py::object& times, const py::object& progress)
{
    if (bands.empty())
        PythonErrors::badKeyword(QStringLiteral("slits: give at least one slit"));
    const Source source = sourceOf(given, times);
    const auto slitKeywords = [&](const py::handle& slit) {
        if (!py::isinstance<py::dict>(slit))
            throw py::type_error("each slit is a dict of direction, position and width");
        const py::dict words = py::reinterpret_borrow<py::dict>(slit);
        for (const auto& item : words) {
            const std::string key = py::str(item.first);
            if (key != "direction" && key != "position" && key != "width")
                PythonErrors::badKeyword(QStringLiteral("a slit takes direction, position and width, not %1")
                                             .arg(QString::fromStdString(key)));
        }
        ScanKeywords one = keywords;
        one.direction = words.contains("direction") ? py::object(words["direction"]) : py::object(py::none());
        one.position = words.contains("position") ? py::object(words["position"]) : py::object(py::none());
        one.width = words.contains("width") ? py::object(words["width"]) : py::object(py::none());
        return one;
    };
    ScanWords::Band first;
    StripJob job = jobFor(source, slitKeywords(bands[0]), first);
    std::vector<Direction> directions{first.slice.direction};
    for (size_t k = 1; k < bands.size(); ++k) {
        ScanWords::Band other;
        readBand(slitKeywords(bands[k]), other);
        if (other.positionPath)
            PythonErrors::badKeyword(QStringLiteral("slits: a moving slit is for one strip, from scan()"));
        job.addSlit(other.slice, other.centred);
        directions.push_back(other.slice.direction);
    }
    StripJobResult result = runJob(job, source, progress);
    warnOfSkipped(result);
    std::vector<PythonStrip> strips;
    strips.emplace_back(std::move(result.strip), std::move(result.times), directions[0], source.path);
    for (size_t k = 0; k < result.otherSlits.size(); ++k)
        strips.emplace_back(std::move(result.otherSlits[k].strip), std::move(result.otherSlits[k].times),
                            directions[k + 1], source.path);
    return strips;
}

std::unique_ptr<BandStream> bands(const py::object& given, const ScanKeywords& keywords, const py::object& times,
                                  const py::object& progress)
{
    const Source source = sourceOf(given, times);
    ScanWords::Band band;
    auto job = std::make_unique<StripJob>(jobFor(source, keywords, band));
    return std::make_unique<BandStream>(std::move(job), source.frames, progress);
}

// Each function's keywords with their defaults, in the order the help gives them: what the
// package's Python functions show as their signatures.
KnownKeywords keywordsOfFunction(const std::string& function)
{
    KnownKeywords known;
    for (auto& entry : scanKeywords())
        if (function != "slits" || (std::string(entry.first) != "direction" && std::string(entry.first) != "position" &&
                                    std::string(entry.first) != "width" && std::string(entry.first) != "angle"))
            known.push_back(entry);
    known.emplace_back("progress", py::none());
    return known;
}

struct Probe {
    int width = 0;
    int height = 0;
    long long frames = 0;
    double fps = 0;
    double duration = 0;
    int rotation = 0;
};

Probe probe(const py::object& given)
{
    const QString path = pathOf(given);
    PythonErrors::requireReadable(path);
    VideoProbe found;
    {
        py::gil_scoped_release released;
        found = probeVideo(path);
    }
    if (!found.readable)
        PythonErrors::raise(cannotOpenMessage(path, found.reason));
    const VideoFileInfo& info = found.info;
    return Probe{info.width, info.height, info.frameCount, info.frameRate, info.durationSeconds, info.rotationDegrees};
}

const char* const scanDoc = R"(scan(source, *, direction="rows", position=0, width=1, side="standard", band="slice",
     angle=None, start=None, stop=None, step=1, order="name", memory_limit=None, times=None,
     progress=None) -> Strip

Makes a slit-scan strip: from every frame of `source`, the band the keywords name, stacked in
frame order. The keywords mean what varnel-cli's options of the same names mean.

source        a video file, a folder of images, a glob of images ("shots/*.jpg") or a list of
              image paths (images are frames, in `order`); or an iterable of frames, each an
              H x W x 3 uint8 array, RGB.
times         with frames given as arrays: a sequence of seconds, one per frame (for start and
              stop in seconds, keyframes in seconds, and the band times).
direction     "rows" (each band is rows, stacked top to bottom) or "columns" (left to right).
position      the band's first row or column, from 0; "center"; "A:B" (a slit moving from A at
              the first frame taken to B at the last); keyframes "0@0s,540@10s" or "540@300f".
              With `angle`: the line's distance from the centre, below 0 too.
width         the band's thickness.
side          "standard" (new bands at the bottom or right) or "invert" (at the top or left).
band          "slice" (the band's pixels), "average" (each line's mean across the band) or
              "mean-colour" (the frame's mean colour).
angle         degrees counter-clockwise from the horizontal: a tilted slit, sampled along a line.
start, stop   the first and last frame taken: "300f" (a frame number), 12.5 or "12.5s"
              (seconds), "1:02.5" ([hh:]mm:ss[.fff]). A stop in frames is taken ("40f" takes
              frame 40); a stop in seconds is not (the last frame taken is the one before it).
step          take every step-th frame.
order         of images: "name" (natural: img2 before img10) or "time" (when each was taken).
memory_limit  bytes (or "512M", "2G") of strip kept in memory; past it the oldest part goes to a
              scratch file in the cache folder.
progress      progress(done, total), called at most ten times a second from this thread; total
              is None until it can be told.

The decoding runs without the GIL. Ctrl-C raises KeyboardInterrupt within about a tenth of a
second and leaves nothing running. Raises FileNotFoundError or PermissionError for a path,
ValueError for a keyword (naming it), varnel.Error for a video that cannot be read.)";
void defineStrip(py::module_& module)
{
    py::class_<PythonStrip>(module, "Strip", "A strip made by scan(): its pixels, its band times, and where it came from.")
        .def_property_readonly("pixels", &PythonStrip::pixels,
                               "The strip, an H x W x 3 uint8 array, RGB, read-only (copy() it to change it): a view of "
                               "the strip's memory, without a copy. A strip made in several pieces (or past its "
                               "memory limit, partly in its scratch file) is put in one piece at the first access, "
                               "once; varnel.Error says so when memory cannot hold it whole.")
        .def_property_readonly("times", &PythonStrip::times,
                               "Each band's band, frame and time (seconds from the first frame; NaN when "
                               "unknown), as a structured array in strip order; with a field clock "
                               "(datetime64[ms]) when the bands carry clock times.")
        .def_property_readonly("direction", &PythonStrip::direction, "\"rows\" or \"columns\".")
        .def_property_readonly("source", &PythonStrip::source,
                               "The video or folder it was made from (\"frames\" for frames given as arrays).")
        .def("__len__", &PythonStrip::bands, "The number of bands (a band is one frame's, one or more lines thick).")
        .def_property_readonly("skipped", &PythonStrip::skipped,
                               "Of a sequence of images: the names of those that could not be read and were skipped "
                               "(each scan says so in a UserWarning).")
        .def("save", [](const PythonStrip& strip, const py::object& path, bool ruler) { strip.save(fileName(path), ruler); },
             py::arg("path"), py::arg("ruler") = false,
             "Writes the strip, as its extension says (.png, .jpg, .jp2, .gif, .tif), all or nothing: "
             "a failed write leaves no file. A PNG or TIFF carries the band times; ruler=True adds a "
             "labelled time scale. Raises varnel.Error when it cannot.")
        .def("save_times", [](const PythonStrip& strip, const py::object& path) { strip.saveTimes(fileName(path)); },
             py::arg("path"),
             "Writes the band times as CSV (band,frame,time), as varnel-cli --times does.")
        .def("__repr__", [](const PythonStrip& strip) {
            return "<varnel.Strip " + strip.direction() + ", " + std::to_string(strip.bands()) + " bands>";
        })
        .def(
            "__array__",
            [](const PythonStrip& strip, const py::object& dtype, const py::object& copy) -> py::object {
                py::object pixels = strip.pixels();
                if (!dtype.is_none())
                    return pixels.attr("astype")(dtype);
                if (!copy.is_none() && copy.cast<bool>())
                    return pixels.attr("copy")();
                return pixels;
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
            "numpy.asarray(strip): its pixels (see pixels).")
        .def(py::pickle([](const PythonStrip& strip) { return strip.state(); },
                        [](const py::tuple& state) { return PythonStrip::fromState(state); }));
}

void defineProbe(py::module_& module)
{
    py::class_<Probe>(module, "Probe", "What a video says of itself.")
        .def_readonly("width", &Probe::width, "Pixels, as the frames are shown (rotation applied).")
        .def_readonly("height", &Probe::height, "Pixels, as the frames are shown (rotation applied).")
        .def_readonly("frames", &Probe::frames, "From the container, else duration x rate; 0 when unknown.")
        .def_readonly("fps", &Probe::fps, "Frames a second; 0 when unknown.")
        .def_readonly("duration", &Probe::duration, "Seconds; 0 when unknown.")
        .def_readonly("rotation", &Probe::rotation, "Degrees clockwise, as the file asks its frames shown.")
        .def("__repr__", [](const Probe& found) {
            return "<varnel.Probe " + std::to_string(found.width) + "x" + std::to_string(found.height) + ", " +
                   std::to_string(found.frames) + " frames>";
        });
    py::options options;
    options.disable_function_signatures();
    module.def("probe", &probe, py::arg("path"),
               "probe(path) -> Probe\n\nWhat a video (or a folder of images) says of itself: width, height, frames, "
               "fps, duration, rotation.");
}

void defineScans(py::module_& module)
{
    // The package's functions carry the signatures; these docstrings are theirs as they stand.
    py::options options;
    options.disable_function_signatures();
    module.def(
        "scan",
        [](const py::object& source, const py::kwargs& given) {
            const py::dict read = keywordsOf("scan", given, keywordsOfFunction("scan"));
            return scan(source, scanKeywordsFrom(read), read["times"], read["progress"]);
        },
        scanDoc, py::arg("source"));

    module.def(
        "slits",
        [](const py::object& source, const py::list& bands, const py::kwargs& given) {
            py::dict read = keywordsOf("slits", given, keywordsOfFunction("slits"));
            for (const char* own : {"direction", "position", "width", "angle"})
                read[own] = py::none();
            return slits(source, bands, scanKeywordsFrom(read), read["times"], read["progress"]);
        },
        "slits(source, slits, *, side=\"standard\", band=\"slice\", start=None, stop=None, step=1, order=\"name\", "
        "memory_limit=None, times=None, progress=None) -> list[Strip]\n\nSeveral strips from one decoding: `slits` is a list of "
        "dicts of direction, position and width (in pixels), one strip each; the other keywords as for scan().",
        py::arg("source"), py::arg("slits"));

    module.def(
        "_keywords",
        [](const std::string& function) {
            if (function != "scan" && function != "slits" && function != "bands")
                throw py::value_error("no such function: " + function);
            py::list pairs;
            for (const auto& [name, fallback] : keywordsOfFunction(function))
                pairs.append(py::make_tuple(name, fallback));
            return pairs;
        },
        "_keywords(function) -> list of (name, default)\n\nThe keywords scan(), slits() or bands() take.");
}

void defineBands(py::module_& module)
{
    py::class_<BandStream>(module, "Bands",
                           "The bands of a scan as each frame is decoded (see bands()): an iterator of (frame, time, "
                           "band), and a context manager that closes it.")
        .def("__iter__", [](BandStream& stream) -> BandStream& { return stream; })
        .def("__next__", &BandStream::next)
        .def("close", &BandStream::close,
             "Stops the decoding and lets its bands go; the iteration then ends. Dropping the iterator does the same.")
        .def("__enter__", [](BandStream& stream) -> BandStream& { return stream; })
        .def("__exit__", [](BandStream& stream, const py::args&) {
            stream.close();
            return false;
        });

    py::options options;
    options.disable_function_signatures();
    module.def(
        "bands",
        [](const py::object& source, const py::kwargs& given) {
            const py::dict read = keywordsOf("bands", given, keywordsOfFunction("bands"));
            return bands(source, scanKeywordsFrom(read), read["times"], read["progress"]);
        },
        "bands(source, **keywords) -> Bands, an iterator of (frame, time, band)\n\nThe bands scan() would join, as each "
        "frame is decoded: the frame's number (from 0), its time in seconds (NaN when unknown) and the band, a uint8 "
        "array laid as it lies in the strip (rows: thickness x W x 3; columns: H x thickness x 3), RGB. Joined, they "
        "are the strip. For strips longer than memory and analyses that stream; the keywords as for scan(), "
        "progress(done, total) called from the iterating thread. Decoding runs ahead by a few bands, without the GIL; "
        "close() (or a with block, or dropping the iterator) stops it. One iterator is used by one thread at a time.",
        py::arg("source"));
}
} // namespace

PYBIND11_MODULE(_varnel, module)
{
    module.doc() = "Varnel's engine for Python; import varnel, whose names these are.";
    module.attr("__version__") = VARNEL_VERSION;
    PythonErrors::define(module);
    defineStrip(module);
    defineProbe(module);
    defineScans(module);
    defineBands(module);
}
