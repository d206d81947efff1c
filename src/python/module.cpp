// import varnel: slit-scan strips and their band times as numpy arrays, made by the same engine as
// the window and varnel-cli.
#include "bandstream.h"
#include "pythonerrors.h"
#include "pythonstrip.h"
#include "pythonvideo.h"
#include "scankeywords.h"
#include "run/outputcombination.h"
#include "run/scanwords.h"
#include "run/scan.h"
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
// Images that could not be read are skipped, as the command line skips them, and said.
void warnOfSkipped(const ScanResult& result)
{
    // Callers call this after each finished job without looking first; an empty list gives no
    // warning.
    if (result.unreadableImages.isEmpty())
        return;
    // One name gives "1 unreadable image was skipped: a.jpg", three give "3 unreadable images were
    // skipped: a.jpg, b.jpg, c.jpg". The names are put in last, so a file name with %1 in it is
    // not taken for a place still to be filled.
    const QString message = QStringLiteral("%1 unreadable image%2 skipped: %3")
                                .arg(result.unreadableImages.size())
                                .arg(result.unreadableImages.size() == 1 ? QStringLiteral(" was") : QStringLiteral("s were"))
                                .arg(result.unreadableImages.join(QStringLiteral(", ")));
    // This throws when the script's warning filter makes errors of warnings; the caller then
    // returns no strip.
    PythonErrors::warn(message);
}

// Runs a job to its end for scan() and slits() and turns a failure into a Python exception, so a
// result that comes back from here carries no error. The GIL is held again by the time the
// failures are looked at, as raising needs it.
ScanResult runJob(Scan& job, const Source& source, const py::object& progress)
{
    // The result is kept and not returned at once, because a failure of the frames given by the
    // script has to be asked for apart from the job's own.
    ScanResult result = ScanRunner::run(job, progress);
    // The feed is asked before result.error: when the script's iterable raised, its own exception
    // should reach the caller, and not the job's more general message about input that ended
    // badly. The pointer is null when no feed is in use.
    if (source.frames)
        source.frames->raiseFailure(); // a bad frame, or the script's own exception
    if (result.error)
        PythonErrors::raise(result.error.message());
    return result;
}

// One strip from one source: the keywords become a request, the job runs to its end, and the
// result's strip and times move into the object Python gets. Each step may throw a Python
// exception, which leaves nothing half made for the script.
PythonStrip scan(const py::object& given, const ScanKeywords& keywords, const py::object& times,
                 const py::object& progress)
{
    const Source source = sourceOf(given, times);
    // Filled by request() on the next line and read again below for the direction, which the
    // result does not give back.
    ScanWords::Band band;
    Scan job(keywords.request(source, band));
    ScanResult result = runJob(job, source, progress);
    warnOfSkipped(result);
    // Has to come before the strip and times are moved out of the result in the next statement,
    // which leaves those members without their contents.
    keywords.finish(result);
    PythonStrip strip(std::move(result.strip), std::move(result.times), band.slice.direction, source.path);
    // The names are still there to be handed over, since the moves above took just the strip and
    // the times.
    strip.setSkipped(result.unreadableImages);
    return strip;
}

// Several strips from one decoding: the first slit makes the request, with the source and the
// shared keywords, and the others are added to it before the job is made. The strips come back in
// the order of the script's list.
std::vector<PythonStrip> slits(const py::object& given, const py::list& bands, ScanKeywords keywords,
                               const py::object& times, const py::object& progress)
{
    // Checked before the source is opened, and needed because bands[0] is read below without
    // another look.
    if (bands.empty())
        PythonErrors::badKeyword(QStringLiteral("slits: give at least one slit"));
    const Source source = sourceOf(given, times);
    // Makes the full keywords of one slit: the shared ones, with direction, position and width
    // taken from its dict. The first slit and the later ones go through it alike, so they are
    // checked by the same rules.
    const auto slitKeywords = [&](const py::handle& slit) {
        if (!py::isinstance<py::dict>(slit))
            throw py::type_error("each slit is a dict of direction, position and width");
        // reinterpret_borrow takes a reference without checking the type, so the isinstance test
        // above has to stay before it.
        const py::dict words = py::reinterpret_borrow<py::dict>(slit);
        // An unknown key is refused and named, so that a misspelt "widht" raises instead of
        // quietly giving a slit of the default width.
        for (const auto& item : words) {
            // py::str also turns a key that is no string into text, so a key of 3 is reported as
            // "3".
            const std::string key = py::str(item.first);
            if (key != "direction" && key != "position" && key != "width")
                PythonErrors::badKeyword(QStringLiteral("a slit takes direction, position and width, not %1")
                                             .arg(QString::fromStdString(key)));
        }
        // A copy for each slit, so that the words of one do not carry over into the next.
        ScanKeywords one = keywords;
        // A word the dict lacks becomes None and is not taken from the shared keywords. Both sides
        // are made py::object because the two arms of the conditional need one type.
        one.direction = words.contains("direction") ? py::object(words["direction"]) : py::object(py::none());
        one.position = words.contains("position") ? py::object(words["position"]) : py::object(py::none());
        one.width = words.contains("width") ? py::object(words["width"]) : py::object(py::none());
        return one;
    };
    ScanWords::Band first;
    ScanRequest request = slitKeywords(bands[0]).request(source, first);
    // Kept in step with the script's list: directions[k] belongs to bands[k]. The strips made at
    // the end take their direction from here.
    std::vector<Direction> directions{first.slice.direction};
    // Starts at 1, since slit 0 is already in the request.
    for (size_t k = 1; k < bands.size(); ++k) {
        ScanWords::Band other;
        // The later slits have just their band read; the source and the range of frames came with
        // the first slit's request and hold for them all.
        slitKeywords(bands[k]).readBand(other);
        if (other.positionPath)
            PythonErrors::badKeyword(QStringLiteral("slits: a moving slit is for one strip, from scan()"));
        request.addSlit(other.slice, other.centred);
        directions.push_back(other.slice.direction);
    }
    // The request is moved into the job, so every slit has to be added before this line.
    Scan job(std::move(request));
    ScanResult result = runJob(job, source, progress);
    warnOfSkipped(result);
    keywords.finish(result);
    std::vector<PythonStrip> strips;
    // The first slit's strip is the result's main one; those added with addSlit() are in
    // otherSlits.
    strips.emplace_back(std::move(result.strip), std::move(result.times), directions[0], source.path);
    // otherSlits leaves out the first slit, hence the k + 1. With three slits it holds two strips:
    // otherSlits[0] goes with directions[1] and otherSlits[1] with directions[2].
    for (size_t k = 0; k < result.otherSlits.size(); ++k)
        strips.emplace_back(std::move(result.otherSlits[k].strip), std::move(result.otherSlits[k].times),
                            directions[k + 1], source.path);
    return strips;
}

// Does not wait for the job as scan() and slits() do: it returns the stream, and Python's object
// then owns it, so dropping that object runs its destructor. The stream is given a share of the
// feed, because the local Source is gone once this returns.
std::unique_ptr<BandStream> bands(const py::object& given, const ScanKeywords& keywords, const py::object& times,
                                  const py::object& progress)
{
    const Source source = sourceOf(given, times);
    ScanWords::Band band;
    return std::make_unique<BandStream>(keywords.request(source, band), source.frames, progress);
}

// Each function's keywords with their defaults, in the order the help gives them: what the
// package's Python functions show as their signatures.
KnownKeywords keywordsOfFunction(const std::string& function)
{
    // slits() takes its slits' directions, positions and widths from its list; what else each
    // function takes is what goes with what it makes.
    static const std::vector<std::string> slitWords{"direction", "position", "width", "angle"};
    // A name other than "slits" and "bands" counts as the strip of scan(). _keywords() therefore
    // checks the name it is given before it calls this.
    const OutputCombination::Output made = function == "slits"   ? OutputCombination::Output::Slits
                                           : function == "bands" ? OutputCombination::Output::Bands
                                                                 : OutputCombination::Output::Strip;
    KnownKeywords known;
    // The order of the table is kept, as it is the order the signatures show.
    for (auto& entry : ScanKeywords::known()) {
        const bool slitWord = std::find(slitWords.begin(), slitWords.end(), entry.first) != slitWords.end();
        // Two reasons to leave a keyword out: slits() takes it from its dicts, or it does not go
        // with what the function makes. So "width" is dropped for slits(), while for scan() and
        // bands() goesWith() alone decides.
        if (!(function == "slits" && slitWord) && ScanKeywords::goesWith(entry.first, made))
            known.push_back(entry);
    }
    // Added by hand at the end for the three functions, which read it as read["progress"].
    known.emplace_back("progress", py::none());
    return known;
}

// Plain numbers copied out of the video's information, so that the Python object depends on
// nothing that was open while probing. video() returns the same type for the file it wrote.
struct Probe {
    int width = 0;
    int height = 0;
    long long frames = 0;
    double fps = 0;
    double duration = 0;
    int rotation = 0;
};

// Checks the path first, then opens the video, so that a missing file raises FileNotFoundError and
// varnel.Error is left for a file that is there but cannot be read.
Probe probe(const py::object& given)
{
    const QString path = pathOf(given);
    PythonErrors::requireReadable(path);
    // Declared outside the block, so that the answer outlives the stretch without the GIL.
    VideoProbe found;
    {
        // Other Python threads run while the file is probed. No Python object may be touched
        // inside this block, and the error is raised after it, when the GIL is held again.
        py::gil_scoped_release released;
        found = probeVideo(path);
    }
    if (!found.readable)
        PythonErrors::raise(cannotOpenMessage(path, found.reason));
    const VideoFileInfo& info = found.info;
    // The values are matched to Probe's fields by position. Two neighbours of one type, such as
    // width and height, could be swapped without the compiler noticing, so a field added or moved
    // there has to be followed here.
    return Probe{info.width, info.height, info.frameCount, info.frameRate, info.durationSeconds, info.rotationDegrees};
}

// The signature at its head is plain text, apart from the table that keywordsOfFunction() reads. A
// keyword or default that changes has to be changed in both, or help() tells something other than
// what is accepted.
const char* const scanDoc = R"(scan(source, *, direction="rows", position=0, width=1, side="standard", band="slice",
     angle=None, start=None, stop=None, step=1, order="name", memory_limit=None, speed=None,
     speed_log=None, zero=None, snapshot=None, snapshot_every=None, snapshot_length=None,
     times=None, progress=None) -> Strip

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
speed         "auto": each frame gives a band as thick as the subject moved across the slit
              (measured from the frames), so a subject passing a fixed camera keeps its
              proportions; or the path of a motion table (CSV of frame,pixels). A straight slice
              that stays in place.
speed_log     with speed: where the motion given to each frame is written (CSV).
zero          race time: "audio" (from the start signal in the file's sound), "audio:2-3" (the
              signal looked for between two times of the file, either left open), or a time of
              the file (12.5, "1:02.5"); the band times then count from it, and Strip.zero says it.
snapshot      a picture file written every snapshot_every (default "1m"; "30s", "5m") while the
              strip is made, replaced whole each time; snapshot_length keeps only its latest
              bands. A snapshot that cannot be written is a UserWarning; the scan goes on.
progress      progress(done, total), called at most ten times a second from this thread; total
              is None until it can be told.

The decoding runs without the GIL. Ctrl-C raises KeyboardInterrupt within about a tenth of a
second and leaves nothing running. Raises FileNotFoundError or PermissionError for a path,
ValueError for a keyword (naming it), varnel.Error for a video that cannot be read.)";
// As with scanDoc, the signature is written by hand; the keywords really accepted come from
// PythonVideo::known().
const char* const videoDoc = R"(video(source, output, *, mode="scan", delay=None, time_map=None, max_delay=None,
      tail=None, codec=None, crf=None, preset=None, audio=None, direction="rows", position=0,
      width=1, side="standard", band="slice", angle=None, start=None, stop=None, step=1,
      memory_limit=None, progress=None) -> Probe

Makes a slit-scan video of the video file `source` and writes it to `output`, whose extension
names the container (.mp4, .mkv, .mov, .webm); returns what the written video says of itself.
The keywords mean what varnel-cli's --video options mean.

mode          "scan" (the strip as it grows, seen through a window the size of a frame),
              "displace" (each row or column shown as many frames late as delay says) or "map"
              (each pixel shown late by the grey of time_map, white max_delay frames late).
delay         with "displace": "rows:K" or "columns:K", line y shown floor(y*K) frames late.
time_map      with "map": a picture read as grey and fitted to the frame.
max_delay     with "map": the delay of white, in frames.
tail          with a delayed mode: "keep" (go on until the latest line has shown the last frame)
              or "cut" (as many frames as the input).
codec         "h264", "ffv1" or "vp9" (default: the container's); crf its quality (H.264 0-51,
              VP9 0-63), preset x264's speed.
audio         "copy" (the input's sound, when the container takes it) or "none".
memory_limit  bytes (or "512M", "2G") of delayed lines kept in memory; past it they go to a
              scratch file in the cache folder.
The band and the frames taken: as for scan(). The sound left out is a UserWarning.)";

// No constructor is given to Python: a script gets a Strip from scan() or slits(), or by
// unpickling one. The attributes are properties without setters, so a script cannot put times of
// another strip beside these pixels.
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
        .def_property_readonly("zero", &PythonStrip::zero,
                               "The moment of the file, in seconds, at which its race time is 0 (see scan()'s zero): "
                               "the band times count from it. None without one.")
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
            // For example <varnel.Strip rows, 1200 bands>. It asks for the number of bands and not
            // for the pixels, so printing a strip does not bring it together in memory.
            return "<varnel.Strip " + strip.direction() + ", " + std::to_string(strip.bands()) + " bands>";
        })
        .def(
            "__array__",
            [](const PythonStrip& strip, const py::object& dtype, const py::object& copy) -> py::object {
                // The same view as the pixels property, so it may put the strip in one piece and
                // raises varnel.Error when memory does not allow that.
                py::object pixels = strip.pixels();
                // numpy's astype makes a new array by default, so a conversion never hands out the
                // strip's own memory.
                if (!dtype.is_none())
                    return pixels.attr("astype")(dtype);
                // With copy=True the script gets an array of its own that it may write to; with
                // None or False it gets the read-only view.
                if (!copy.is_none() && copy.cast<bool>())
                    return pixels.attr("copy")();
                return pixels;
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
            "numpy.asarray(strip): its pixels (see pixels).")
        .def(py::pickle([](const PythonStrip& strip) { return strip.state(); },
                        [](const py::tuple& state) { return PythonStrip::fromState(state); }));
}

// The fields can be read and not set, and there is no constructor: a Probe comes from probe() or
// video().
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
            // For example <varnel.Probe 1920x1080, 300 frames>; a count the file does not give
            // shows as 0 frames.
            return "<varnel.Probe " + std::to_string(found.width) + "x" + std::to_string(found.height) + ", " +
                   std::to_string(found.frames) + " frames>";
        });
    // The setting holds while this object lives and goes back to what it was when the function
    // returns, so it has to stand before the def it is meant for.
    py::options options;
    options.disable_function_signatures();
    module.def("probe", &probe, py::arg("path"),
               "probe(path) -> Probe\n\nWhat a video (or a folder of images) says of itself: width, height, frames, "
               "fps, duration, rotation.");
}

// The functions take their options as **kwargs and check them against one table of known keywords,
// so the names, the defaults and the signatures shown in Python come from the same place. Each
// lambda reads the keywords first and then calls the function of the same name above.
void defineScans(py::module_& module)
{
    // The package's functions carry the signatures; these docstrings are theirs as they stand.
    py::options options;
    // Without this pybind11 would put its own line, with a bare **kwargs, above the signature
    // written in the docstring.
    options.disable_function_signatures();
    module.def(
        "scan",
        [](const py::object& source, const py::kwargs& given) {
            // The result has to hold an entry for every known keyword, given or not, because the
            // next line reads "times" and "progress" without asking whether they are there.
            const py::dict read = keywordsOf("scan", given, keywordsOfFunction("scan"));
            return scan(source, ScanKeywords::from(read), read["times"], read["progress"]);
        },
        scanDoc, py::arg("source"));

    module.def(
        "slits",
        [](const py::object& source, const py::list& bands, const py::kwargs& given) {
            // The list of slits is typed py::list, so a tuple or a generator is refused with a
            // TypeError before this runs.
            py::dict read = keywordsOf("slits", given, keywordsOfFunction("slits"));
            return slits(source, bands, ScanKeywords::from(read), read["times"], read["progress"]);
        },
        "slits(source, slits, *, side=\"standard\", band=\"slice\", start=None, stop=None, step=1, order=\"name\", "
        "memory_limit=None, zero=None, times=None, progress=None) -> list[Strip]\n\nSeveral strips from one decoding: `slits` is a list of "
        "dicts of direction, position and width (in pixels), one strip each; the other keywords as for scan().",
        py::arg("source"), py::arg("slits"));

    module.def(
        "video",
        [](const py::object& source, const py::object& output, const py::kwargs& given) {
            // Has to finish before the next line, which opens the file it wrote.
            PythonVideo::make(source, output, keywordsOf("video", given, PythonVideo::known()));
            // The numbers are read back from the written file and not taken from the request, so
            // they show what the container really says. A file that cannot be opened again raises
            // here.
            return probe(output);
        },
        videoDoc, py::arg("source"), py::arg("output"));

    module.def(
        "_keywords",
        [](const std::string& function) {
            // Needed because keywordsOfFunction() would answer an unknown name with the keywords
            // of scan().
            if (function != "scan" && function != "slits" && function != "bands" && function != "video")
                throw py::value_error("no such function: " + function);
            // A list of pairs and not a dict, so that the order the signature needs is plain in
            // the type.
            py::list pairs;
            for (const auto& [name, fallback] : function == "video" ? PythonVideo::known() : keywordsOfFunction(function))
                pairs.append(py::make_tuple(name, fallback));
            return pairs;
        },
        "_keywords(function) -> list of (name, default)\n\nThe keywords scan(), slits(), bands() or video() take.");
}

// Makes the iterator class and the function that returns it. The class has no constructor for
// Python, so a stream comes from bands() alone.
void defineBands(py::module_& module)
{
    // __iter__ and __enter__ return a reference to an object pybind11 already knows, which gives
    // back the same Python object and no copy; BandStream cannot be copied. So iter(stream) is
    // stream, and a loop begun again goes on where the last one stopped.
    py::class_<BandStream>(module, "Bands",
                           "The bands of a scan as each frame is decoded (see bands()): an iterator of (frame, time, "
                           "band), and a context manager that closes it.")
        .def("__iter__", [](BandStream& stream) -> BandStream& { return stream; })
        .def("__next__", &BandStream::next)
        .def("close", &BandStream::close,
             "Stops the decoding and lets its bands go; the iteration then ends. Dropping the iterator does the same.")
        .def("__enter__", [](BandStream& stream) -> BandStream& { return stream; })
        .def("__exit__", [](BandStream& stream, const py::args&) {
            // Runs whether the block ended normally, by a break inside it or by an exception, so
            // the decoding does not go on after the with block.
            stream.close();
            // False tells Python that the exception, if there was one, is not dealt with and goes
            // on out of the block.
            return false;
        });

    py::options options;
    options.disable_function_signatures();
    module.def(
        "bands",
        [](const py::object& source, const py::kwargs& given) {
            const py::dict read = keywordsOf("bands", given, keywordsOfFunction("bands"));
            // The progress function goes into the stream, which calls it from next(); this call
            // itself returns before the bands are read.
            return bands(source, ScanKeywords::from(read), read["times"], read["progress"]);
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

// Runs once, when the module is imported. The name has to match the extension module's file name,
// since Python looks for an init function made from it.
PYBIND11_MODULE(_varnel, module)
{
    module.doc() = "Varnel's engine for Python; import varnel, whose names these are.";
    module.attr("__version__") = VARNEL_VERSION;
    // First, because PythonErrors::raise() uses the exception type that this call creates.
    PythonErrors::define(module);
    defineStrip(module);
    // Probe has to be registered by the time video() is called, as that returns one; the same goes
    // for Strip with scan() and slits(), and for Bands with bands().
    defineProbe(module);
    defineScans(module);
    defineBands(module);
}
