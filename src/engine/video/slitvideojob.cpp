/*
 * Turns a scan request into a slit-scan video. check() probes the source, works out the line
 * delays and the scratch space they need, and keeps its findings for run(). run() decodes through
 * a Scan whose bands go to a SlitVideoSink, then has the sink write the tail and put the file in
 * place. writeTo() has to come before run(), which reads the output path. Decoding and tail are
 * reported as one progress fraction.
 */
#include "video/slitvideojob.h"

#include "source/videoprobe.h"
#include "store/spillfile.h"
#include "store/stripbuffer.h"
#include "video/delaymap.h"
#include "video/linering.h"
#include "video/slitvideosink.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStorageInfo>

#include <algorithm>

SlitVideoJob::SlitVideoJob(ScanRequest scan,
                           const SlitVideoSettings& settings)
    : scan(std::move(scan)), settings(settings)
{
    // A budget of 0 or less means none was given. It is settled here, so that check() and the sink
    // reckon with the same limit.
    if (this->settings.memoryBudget <= 0)
        this->settings.memoryBudget = defaultMemoryBudget();
    if (this->settings.scratchFolder.isEmpty())
        this->settings.scratchFolder = SpillFile::defaultFolder();
}

long long SlitVideoJob::defaultMemoryBudget()
{
    long long budget = StripBuffer::defaultMemoryBudget();
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    // Where this file cannot be opened, the strip's budget stands as it is.
    if (meminfo.open(QIODevice::ReadOnly))
        for (const QByteArray& line : meminfo.readAll().split('\n'))
            if (line.startsWith("MemAvailable:")) {
                // "MemAvailable:" is 13 characters. Of "  8000000 kB" after it, the trimmed part
                // before the space gives 8000000, which caps the budget at 8000000 * 1024 / 2 =
                // 4096000000 bytes.
                const long long availableKiB = line.mid(13).trimmed().split(' ').value(0).toLongLong();
                // Text that is not a number converts to 0, which would otherwise bring the budget
                // down to nothing.
                if (availableKiB > 0)
                    budget = std::min(budget, availableKiB * 1024 / 2);
            }
    return budget;
}

void SlitVideoJob::writeTo(const QString& output, bool replaceExisting, std::function<void()> committed)
{
    this->output = output;
    this->replaceExisting = replaceExisting;
    this->committed = std::move(committed);
}

Expected<std::optional<DelayMap>> SlitVideoJob::delaysFor(cv::Size frame) const
{
    if (settings.mode == SlitVideoMode::Displace)
        return std::optional<DelayMap>(DelayMap::forLines(frame, settings.delay));
    // An empty optional is a success, not a failure: check() then skips the space sums, and the
    // sink shows a window instead of delayed lines.
    if (settings.mode != SlitVideoMode::Map)
        return std::optional<DelayMap>();
    const Expected<cv::Mat> grey = DelayMap::readGreyPicture(settings.timeMap, frame);
    if (!grey)
        return Failure(QStringLiteral("Cannot read the time map %1: %2.")
                           .arg(QDir::toNativeSeparators(settings.timeMap), grey.failure().message()));
    return std::optional<DelayMap>(DelayMap::forGreyLevels(*grey, frame, settings.maxDelay));
}

Failure SlitVideoJob::check()
{
    checked = true;
    const VideoProbe probe = probeVideo(scan.path);
    if (!probe.readable) {
        // Kept apart from the returned Failure, because run() does not repeat a check already made
        // and learns from this flag that there is nothing to decode.
        unreadable = true;
        return Failure(cannotOpenMessage(scan.path, probe.reason));
    }
    info = probe.info;
    const cv::Size frame(info.width, info.height);
    Expected<std::optional<DelayMap>> made = delaysFor(frame);
    if (!made)
        return made.failure();
    delays = std::move(*made);
    if (!delays)
        return Failure::none();
    // Three bytes per pixel: a line of 1920 pixels takes 5760 bytes for each version kept.
    const long long spilled =
        LineRing::bytesSpilled(delays->lineLength() * 3, delays->versionsKept(), settings.memoryBudget);
    if (spilled <= 0)
        return Failure::none();
    // The folder has to exist before its volume is asked for: QStorageInfo is not valid for a
    // missing path, and the room would count as 0.
    QDir().mkpath(settings.scratchFolder);
    const QStorageInfo scratch(settings.scratchFolder);
    const long long room = scratch.isValid() ? scratch.bytesAvailable() : 0;
    if (spilled > room) {
        const QLocale locale = QLocale::c();
        return Failure(QStringLiteral("The delay of %1 frames keeps %2 of lines past the memory limit, more than the %3 "
                                      "free in %4: lower the delay or raise --memory-limit.")
                           .arg(delays->largest())
                           .arg(locale.formattedDataSize(spilled), locale.formattedDataSize(room),
                                QDir::toNativeSeparators(settings.scratchFolder)));
    }
    return Failure::none();
}

SlitVideoResult SlitVideoJob::run(const std::atomic<bool>& cancel,
                                  const std::function<void(const ScanProgress&)>& progress)
{
    SlitVideoResult result;
    result.error = checked ? Failure::none() : check();
    if (unreadable || result.error) {
        result.unreadable = unreadable;
        return result;
    }
    result.size = cv::Size(info.width, info.height);
    result.frameRate = info.frameRate > 0 ? info.frameRate : 25;
    // With a step the video runs faster than its sound, which is then left out.
    SoundSource sound;
    if (settings.copyAudio && scan.range.step == 1)
        sound.path = scan.path;
    else if (settings.copyAudio && info.hasSound)
        result.note = QStringLiteral("the sound is left out: with --step the video runs faster than it");
    // The sink gets the input's own size; result.size becomes the written size only after this.
    SlitVideoSink sink(settings, delays, output, result.size, result.frameRate, sound);
    sink.keepInputTimes(scan.range.step == 1);
    // What is said is the size written (4:2:0 takes even sides).
    result.size = VideoEncoder::encodedSize(result.size, VideoEncoder::codecFor(output, settings.codec));
    // Only this copy points at the sink, so `scan` is left without a pointer to a local object.
    ScanRequest decoding = scan;
    decoding.bands = &sink;
    Scan job(std::move(decoding));
    // The tail's frames come after the last one decoded: the progress counts them as a share of the whole.
    const long long tail = delays && settings.keepTail ? delays->largest() : 0;
    // With 300 frames, step 1 and a tail of 100, decoding gets 300 / 400 = 0.75 of the progress.
    // The floor of 1 avoids 0 / 0 when the frame count is 0 and there is no tail.
    const double expectedTaken = std::max(1.0, static_cast<double>(info.frameCount) / std::max(1LL, scan.range.step));
    const double decodingShare = expectedTaken / (expectedTaken + static_cast<double>(tail));
    // A negative fraction means the share is unknown; it is passed on as -1, not scaled.
    const ScanResult decoded = job.run(cancel, [&](const ScanProgress& decoding) {
        if (progress)
            progress(ScanProgress{decoding.framesUsed, decoding.fraction < 0 ? -1 : decoding.fraction * decodingShare});
    });
    result.framesTaken = sink.framesTaken();
    if (decoded.error || sink.error()) {
        sink.discard();
        // The sink's own failure is the more exact reason, but after a cancel the scan's error is
        // given instead.
        result.error = sink.error() && !cancel ? Failure(QStringLiteral("Cannot write %1: %2.")
                                                             .arg(QDir::toNativeSeparators(output), sink.error().message()))
                                               : decoded.error;
        result.unreadable = decoded.unreadable;
        return result;
    }
    // Uses the frames really taken, not the probe's estimate. With 300 taken and a tail of 100 the
    // share is 0.25, so 50 tail frames done give 1 - 0.25 + 0.25 * 50 / 100 = 0.875.
    const double tailShare = static_cast<double>(tail) / static_cast<double>(result.framesTaken + tail);
    const auto tailDone = [&](long long done, long long all) {
        if (progress)
            progress(ScanProgress{decoded.framesUsed + done, 1 - tailShare + tailShare * done / all});
    };
    if (const Failure unfinished = sink.finish(replaceExisting, committed, cancel, tailDone)) {
        result.error = Failure(cancel ? QStringLiteral("interrupted")
                                      : QStringLiteral("Cannot write %1: %2.").arg(QDir::toNativeSeparators(output), unfinished.message()));
        return result;
    }
    result.framesWritten = sink.framesWritten();
    result.timesCsv = sink.timesCsv();
    if (!sink.soundNote().isEmpty())
        result.note = sink.soundNote();
    return result;
}
