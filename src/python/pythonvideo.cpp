/*
 * Gathers the keywords a slit video accepts, and turns one Python call into a job that is run to
 * its end. The dict make() reads must hold the names known() lists, since some are looked up by
 * plain indexing and a missing one raises KeyError. Source, words, band, range and memory limit
 * are checked before the job starts, so a wrong one raises without a run.
 */
#include "pythonvideo.h"

#include "pythonerrors.h"
#include "scanrunner.h"
#include "video/slitvideojob.h"
#include "video/videofields.h"
#include "video/videowords.h"

namespace py = pybind11;

KnownKeywords PythonVideo::known()
{
    KnownKeywords known;
    for (const ScanField& field : VideoFields::rows())
        if (!field.keyword.isEmpty())
            known.emplace_back(field.keyword.toStdString(), keywordDefault(field));
    // The band and the frames taken, as for a strip made whole from one file.
    for (auto& entry : ScanKeywords::known()) {
        const std::string name = entry.first;
        // Image order and array times have no use here, as make() takes neither images nor arrays;
        // the rest stay only if they go with a video.
        if (name != "order" && name != "times" && ScanKeywords::goesWith(name, OutputCombination::Output::Video))
            known.push_back(entry);
    }
    known.emplace_back("progress", py::none());
    return known;
}

void PythonVideo::make(const py::object& source, const py::object& output, const py::dict& keywords)
{
    if (!isPath(source))
        throw py::type_error("video() is made from a video file: source must be a str, bytes or os.PathLike");
    const QString input = pathOf(source);
    PythonErrors::requireReadable(input);
    const QString written = pathOf(output);
    const auto word = [&](const char* name) {
        const py::object value = keywords[name];
        // None is passed on as no value at all, so that the reader can tell it from a text that
        // was given.
        return VideoWords::Word{QString::fromLatin1(name), value.is_none() ? std::nullopt : std::optional(wordOf(value))};
    };
    const VideoWords::Request request{written,      word("mode"), word("delay"), word("time_map"), word("max_delay"),
                                      word("tail"), word("codec"), word("crf"),  word("preset"),   word("audio")};
    SlitVideoSettings settings;
    if (const auto problem = VideoWords::readVideo(request, settings))
        PythonErrors::badKeyword(*problem);
    const ScanKeywords scan = ScanKeywords::from(keywords);
    // The path check above rules out arrays and lists, so this yields a video or, for a glob or
    // folder, a sequence, which is refused next.
    const Source frames = sourceOf(source, py::none());
    if (frames.sequence)
        PythonErrors::badKeyword(QStringLiteral("video() is made from video files, not from images (%1).").arg(input));
    ScanWords::Band band;
    scan.readBand(band);
    FrameRange range;
    if (const auto problem = ScanWords::readRange(QString(), QStringLiteral("start"), wordOf(scan.start),
                                                  QStringLiteral("stop"), wordOf(scan.stop), textOf(scan.step, "1"), range))
        PythonErrors::badKeyword(*problem);
    if (!scan.memoryLimit.is_none()) {
        const std::optional<long long> bytes = ScanWords::byteSize(wordOf(scan.memoryLimit));
        if (!bytes)
            PythonErrors::badKeyword(QStringLiteral("memory_limit must be a size such as 512M or 2G, not '%1'.")
                                         .arg(wordOf(scan.memoryLimit)));
        settings.memoryBudget = *bytes;
    } else {
        settings.memoryBudget = SlitVideoJob::defaultMemoryBudget();
    }
    ScanRequest asked;
    asked.path = input;
    asked.slice = band.slice;
    asked.centred = band.centred;
    asked.range = range;
    asked.movingSlit = band.positionPath;
    SlitVideoJob job(std::move(asked), settings);
    job.writeTo(written, true);
    SlitVideoResult result;
    // The job fills result through a reference, so it is read only after drive() has returned.
    ScanRunner::drive([&](const std::atomic<bool>& cancel, const std::function<void(const ScanProgress&)>& told) {
        result = job.run(cancel, told);
    }, keywords["progress"]);
    if (result.error)
        PythonErrors::raise(result.error.message());
    if (!result.note.isEmpty())
        PythonErrors::warn(QStringLiteral("%1: %2.").arg(input, result.note));
}
