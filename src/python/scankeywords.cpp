/*
 * Turns the source and keywords of a Python call into a ScanRequest, and reports back once the run
 * is over. keywordsOf() merges the arguments with their defaults, from() lifts them into a
 * ScanKeywords, sourceOf() sorts out what the source is, and request() reads the values as words,
 * through the ScanWords readers. The Source must outlive the request, which points at its frames
 * without owning them. Messages from the run's threads gather in a list behind a mutex, which
 * finish() reads after the run.
 */
#include "scankeywords.h"

#include "output/stripwriter.h"
#include "pythonerrors.h"
#include "run/racezero.h"
#include "run/scanfields.h"
#include "source/imagesequence.h"
#include "source/videoprobe.h"

#include <QFile>
#include <QFileInfo>

namespace py = pybind11;

QString pathOf(const py::handle& given)
{
    // os.fsencode accepts str, bytes and path objects and raises TypeError for others; decodeName
    // then turns the file system's bytes into a QString.
    const py::bytes encoded = py::module_::import("os").attr("fsencode")(given);
    return QFile::decodeName(QByteArray::fromStdString(std::string(encoded)));
}

std::string fileName(const py::object& given)
{
    // Tested here so that the error can name the type that was given: 5 ends in "not int".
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

QString wordOf(const py::handle& value)
{
    // Without this, None would reach the readers as the word "None"; a null string stands for a
    // keyword left out.
    if (value.is_none())
        return QString();
    // In Python a bool is an int, but str() gives "True" and not "1", so it cannot pass for a
    // number.
    if (py::isinstance<py::bool_>(value))
        return QString::fromStdString(py::str(value)); // refused by the readers as not a number
    return QString::fromStdString(py::str(value));
}

py::dict keywordsOf(const char* function, const py::kwargs& given, const KnownKeywords& known)
{
    py::dict values;
    py::list names;
    for (const auto& [name, fallback] : known) {
        // Every known name gets its default first, so callers can look up any of them without
        // testing for it.
        values[py::str(name)] = fallback;
        names.append(name);
    }
    for (const auto& item : given) {
        const std::string key = py::str(item.first);
        if (!values.contains(py::str(key))) {
            // At most one suggestion is asked for: "widht" brings up "width", while a name close
            // to nothing gets no hint.
            const py::list close = py::module_::import("difflib").attr("get_close_matches")(key, names, 1);
            const std::string hint = close.empty() ? "" : " (did you mean '" + std::string(py::str(close[0])) + "'?)";
            throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" + key + "'" + hint);
        }
        // A None the script passes replaces the default too; textOf() puts a fallback word in its
        // place later, where there is one.
        values[py::str(key)] = item.second;
    }
    return values;
}

py::object keywordDefault(const ScanField& field)
{
    if (!field.keywordHasDefault)
        return py::none();
    // Text that reads wholly as an integer becomes a Python int, so "1" is shown as 1, while
    // "slice" or "0.5" stays a str.
    bool whole = false;
    const long long number = field.defaultText.toLongLong(&whole);
    return whole ? py::object(py::int_(number)) : py::object(py::str(field.defaultText.toStdString()));
}

KnownKeywords ScanKeywords::known()
{
    // In the order scan()'s signature shows them; each its field's default.
    static const char* const inOrder[] = {"direction", "position",       "width",          "side",     "band",
                                          "angle",     "start",          "stop",           "step",     "order",
                                          "memory_limit", "speed",       "speed_log",      "zero",     "snapshot",
                                          "snapshot_every", "snapshot_length"};
    KnownKeywords known;
    // The lookup is dereferenced unchecked, so each name in the list above must have its row in
    // ScanFields.
    for (const char* name : inOrder)
        known.emplace_back(name, keywordDefault(*ScanFields::keyword(QLatin1String(name))));
    known.emplace_back("times", py::none()); // the times of frames given as arrays
    return known;
}

bool ScanKeywords::goesWith(const std::string& keyword, OutputCombination::Output made)
{
    const ScanField* field = ScanFields::keyword(QString::fromStdString(keyword));
    // A keyword without a field, or whose field asks for nothing in particular, goes with every
    // output.
    return !field || !field->asks || OutputCombination::allowed(made, *field->asks);
}

ScanKeywords ScanKeywords::from(const py::dict& read)
{
    // A name the dict lacks reads as None, so functions that offer fewer keywords can share this
    // reader; video(), for one, has no order.
    const auto given = [&](const char* name) { return read.contains(name) ? py::object(read[name]) : py::object(py::none()); };
    ScanKeywords keywords;
    keywords.direction = given("direction");
    keywords.position = given("position");
    keywords.width = given("width");
    keywords.side = given("side");
    keywords.band = given("band");
    keywords.angle = given("angle");
    keywords.start = given("start");
    keywords.stop = given("stop");
    keywords.step = given("step");
    keywords.order = given("order");
    keywords.memoryLimit = given("memory_limit");
    keywords.speed = given("speed");
    keywords.speedLog = given("speed_log");
    keywords.zero = given("zero");
    keywords.snapshot = given("snapshot");
    keywords.snapshotEvery = given("snapshot_every");
    keywords.snapshotLength = given("snapshot_length");
    return keywords;
}

namespace {
// A list of image paths, rather than of frames.
bool isPathList(const py::object& given)
{
    // Only the first item decides; sourceOf() refuses a later one that is no path. The length is
    // tested before the index, which would raise on an empty list, and an empty list therefore
    // counts as frames.
    return (py::isinstance<py::list>(given) || py::isinstance<py::tuple>(given)) && py::len(given) > 0 &&
           isPath(given[py::int_(0)]);
}

} // namespace

Source sourceOf(const py::object& given, const py::object& times)
{
    Source source;
    // Paths are ruled out first because a str or bytes can be iterated too, and would otherwise be
    // taken for frames.
    if (!isPath(given) && !isPathList(given)) {
        if (!py::hasattr(given, "__iter__"))
            throw py::type_error("source must be a video path, a folder or glob of images, a list of image paths, "
                                 "or an iterable of frames");
        source.path = QStringLiteral("frames");
        source.frames = std::make_shared<ArrayFeed>(given, times);
        return source;
    }
    // Reached only by paths and lists of paths, since frames have returned above with their times.
    if (!times.is_none())
        PythonErrors::badKeyword(QStringLiteral("times are for frames given as arrays; a file's are its own"));
    if (isPath(given)) {
        source.path = pathOf(given);
        // A pattern is handled before the readability check, as it need not be the name of a file
        // that exists.
        if (ImageSequence::isGlob(source.path)) {
            source.images = ImageSequence::imagesIn(source.path);
            source.sequence = true;
            if (source.images.isEmpty())
                PythonErrors::raise(QStringLiteral("No image matches %1.").arg(source.path));
            return source;
        }
        PythonErrors::requireReadable(source.path);
        // A folder without images is not refused here: request() raises for it once it has put the
        // images in order.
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
        // A list has no path of its own, so the folder of its first image stands for it, even if
        // the others lie elsewhere.
        source.path = QFileInfo(source.images.constFirst()).absolutePath();
        source.sequence = true;
        return source;
    }
    throw py::type_error("source must be a video path, a folder or glob of images, or a list of image paths");
}

QString textOf(const py::object& value, const char* otherwise)
{
    // Only None takes the fallback; an empty string is passed on as it is.
    return value.is_none() ? QString::fromLatin1(otherwise) : wordOf(value);
}

void ScanKeywords::readBand(ScanWords::Band& band) const
{
    const ScanKeywords& keywords = *this;
    // With every keyword None this reads rows, standard, slice, position 0 and width 1; the angle
    // has no fallback and arrives as a null string.
    if (const auto problem = ScanWords::readBand(QString(), textOf(keywords.direction, "rows"),
                                                 textOf(keywords.side, "standard"), textOf(keywords.band, "slice"),
                                                 wordOf(keywords.angle), textOf(keywords.position, "0"),
                                                 textOf(keywords.width, "1"), band))
        PythonErrors::badKeyword(*problem);
}

ScanRequest ScanKeywords::request(const Source& source, ScanWords::Band& band) const
{
    const ScanKeywords& keywords = *this;
    const auto text = textOf;
    readBand(band);
    FrameRange range;
    if (const auto problem = ScanWords::readRange(QString(), QStringLiteral("start"), wordOf(keywords.start),
                                                  QStringLiteral("stop"), wordOf(keywords.stop), text(keywords.step, "1"),
                                                  range))
        PythonErrors::badKeyword(*problem);
    const QString orderText = text(keywords.order, "name");
    // Checked for every source, so a misspelt order is refused even for a video, where it has no
    // effect.
    const std::optional<int> order = ScanWords::order().valueOf(orderText);
    if (!order)
        PythonErrors::badKeyword(ScanWords::order().errorFor(QString(), orderText));
    // Frames handed over have times only when the script gives them.
    const bool inSeconds = (range.from && !range.from->isFrame) || (range.to && !range.to->isFrame);
    // Bounds in frames pass without times; one bound in seconds is enough to need them.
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
    // With an offset of 2, a start of -1.5 s has become 0.5 s by now, on the same clock as the
    // frames the feed hands on.
    ScanRequest request;
    request.path = source.path;
    request.slice = band.slice;
    request.centred = band.centred;
    request.range = range;
    if (band.positionPath && source.frames)
        band.positionPath->delayTimes(source.frames->timesOffset());
    // Taken after the shift above, so that keyframes in seconds agree with the shifted bounds.
    request.movingSlit = band.positionPath;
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
            // Three bytes a pixel, along the full length of the band: rows 2 thick in a video 1920
            // wide take 3 * 1920 * 2 = 11520 bytes, so a limit of 10000 is refused. The 3LL keeps
            // the product in 64 bits.
            const long long bandBytes = 3LL * (rows ? probe.info.width : probe.info.height) * band.slice.thicknessWithin(extent);
            // When the probe could not read the video its sizes mean nothing, so the limit is not
            // judged here.
            if (probe.readable && bandBytes > *bytes)
                PythonErrors::badKeyword(QStringLiteral("memory_limit %1 is less than one band of %2 (%3 bytes).")
                                             .arg(wordOf(keywords.memoryLimit), source.path)
                                             .arg(bandBytes));
        }
        request.memoryBudget = *bytes;
    }
    // A bare pointer: the feed stays owned by source, which has to live until the run is over.
    if (source.frames)
        request.frames = source.frames.get();
    // The offset is also where the script's own time 0 now lies, so it becomes the zero. Its
    // origin is marked because PythonStrip::zero() answers None for it.
    if (source.frames && source.frames->timesOffset() > 0) {
        request.zero = source.frames->timesOffset();
        request.zeroOrigin = BandTimes::ZeroOrigin::GivenTimes;
    }
    if (source.sequence) {
        // Images have no seconds to count in here, so only frame numbers can bound them.
        if ((range.from && !range.from->isFrame) || (range.to && !range.to->isFrame))
            PythonErrors::badKeyword(QStringLiteral("start and stop in seconds are for videos; a sequence of images "
                                                    "takes frame numbers (\"40f\") and step."));
        std::vector<ImageSequence::Image> images = ImageSequence::ordered(source.images, *order == 1);
        if (images.empty())
            PythonErrors::raise(ImageSequence::holdsNoImages(source.path));
        request.images = std::move(images);
    }
    // Comes last, as it needs the band already read and adds to the request built so far.
    applyLineScan(source, band, request);
    return request;
}

void ScanKeywords::applyLineScan(const Source& source, const ScanWords::Band& band, ScanRequest& request) const
{
    if (!speed.is_none()) {
        // The slit is judged before the speed file is opened, so an unsuitable band is reported
        // first.
        if (const auto problem = ScanWords::speedSlitProblem(QString(), band.slice, band.positionPath.has_value()))
            PythonErrors::badKeyword(*problem);
        SpeedCorrection correction;
        // The word "auto" names no file, so only other values are checked as paths.
        if (wordOf(speed) != QLatin1String("auto"))
            PythonErrors::requireReadable(pathOf(speed));
        if (const auto problem = ScanWords::readSpeed(wordOf(speed), correction))
            PythonErrors::raise(*problem);
        request.speed = correction;
    } else if (!speedLog.is_none()) {
        PythonErrors::badKeyword(QStringLiteral("speed_log goes with speed."));
    }
    if (!zero.is_none()) {
        if (source.sequence)
            PythonErrors::badKeyword(QStringLiteral("zero is for videos: images carry the time of day (%1).").arg(source.path));
        if (source.frames)
            PythonErrors::badKeyword(QStringLiteral("zero is for video files: frames given as arrays take their times, "
                                                    "below zero too, from times="));
        ScanWords::Zero asked;
        if (const auto problem = ScanWords::readZero(QString(), wordOf(zero), asked))
            PythonErrors::badKeyword(*problem);
        RaceZero settled;
        {
            // Other Python threads can run while the zero is settled. Nothing in this block may
            // touch a Python object, which is why the word is read before it and errors are raised
            // after it.
            pybind11::gil_scoped_release released;
            settled = RaceZero::settle(asked, source.path, nullptr);
        }
        if (!settled.error.isEmpty())
            PythonErrors::raise(settled.error);
        if (!settled.warning.isEmpty())
            PythonErrors::warn(settled.warning);
        request.zero = settled.seconds;
    }
    if (!snapshot.is_none()) {
        SnapshotSettings settings;
        if (const auto problem = ScanWords::readSnapshot(QString(), pathOf(snapshot), wordOf(snapshotEvery),
                                                         wordOf(snapshotLength), settings))
            PythonErrors::badKeyword(*problem);
        // Told from the snapshot writer's thread, which must not touch Python.
        request.snapshots = ScanRequest::Snapshots{settings, [told = told](const QString& message) {
                                                       // The callback holds its own share of the list
                                                       // rather than this object, so it stays valid even if
                                                       // the ScanKeywords goes first.
                                                       std::lock_guard<std::mutex> lock(told->mutex);
                                                       told->messages << message;
                                                   }};
    } else if (!snapshotEvery.is_none() || !snapshotLength.is_none()) {
        // Names the keyword that was given; with both, snapshot_every is the one reported.
        PythonErrors::badKeyword(QStringLiteral("%1 goes with snapshot.")
                                     .arg(snapshotEvery.is_none() ? QStringLiteral("snapshot_length")
                                                                  : QStringLiteral("snapshot_every")));
    }
}

void ScanKeywords::finish(const ScanResult& result) const
{
    QStringList messages;
    {
        std::lock_guard<std::mutex> lock(told->mutex);
        // Copied under the lock and warned of after it is let go, so that no Python code runs
        // while the mutex is held.
        messages = told->messages;
    }
    // The last error may already have been told by the callback; it is added only if missing, to
    // avoid warning twice.
    if (!result.lastSnapshotError.isEmpty() && !messages.contains(result.lastSnapshotError))
        messages << result.lastSnapshotError;
    for (const QString& message : messages)
        PythonErrors::warn(message);
    if (speedLog.is_none() || !result.speeds)
        return;
    // Worked out before the GIL is released below, because pathOf() calls into Python.
    const QString path = pathOf(speedLog);
    Failure error;
    {
        pybind11::gil_scoped_release released;
        error = writeTextFile(result.speeds->csv(), path);
    }
    // Raised only after the block has ended and the GIL is held again.
    if (error)
        PythonErrors::raise(QStringLiteral("Cannot write %1: %2").arg(path, error.message()));
}
