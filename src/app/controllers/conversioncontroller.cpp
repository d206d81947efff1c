#include "controllers/conversioncontroller.h"

#include "controllers/decoderslot.h"
#include "controllers/guilink.h"
#include "controllers/stripdocument.h"
#include "time/clocktext.h"

#include <cmath>

ConversionController::ConversionController(StripDocument* document, std::function<SliceSettings()> sliceNow,
                                           QObject* parent)
    : QObject(parent), document(document), sliceNow(std::move(sliceNow)),
      decoderSlot(std::make_shared<DecoderSlot>()), conversions(this)
{
}

ConversionController::~ConversionController()
{
    // Every run stops, and one waiting for its decoder leaves at once; the task then lets go of
    // the GUI thread (a run waiting on it is released) and joins every run.
    conversions.stopAll();
    decoderSlot->wakeAll();
}

void ConversionController::start(const ScanRequest& request)
{
    const int run = ++current;
    latest = run;
    const QString path = request.path;
    // A moving slit's position, and a speed-corrected band, are the run's to say, not the form's.
    const bool moving = request.movingSlit.has_value();
    const bool corrected = request.speed.has_value();
    clock.start();
    progress = std::make_shared<ConversionRun::Progress>();
    ConversionRun::JoinBand join = [this, run, path, moving, corrected](BandSource& frame, const SliceSettings& slice,
                                                                        const BandOrigin& origin, bool first, bool& goOn) {
        return joinBand(run, path, {moving, corrected}, frame, slice, origin, first, goOn);
    };
    conversions.start([this, run, request, join = std::move(join), link = conversions.line(), slot = decoderSlot,
                       progress = progress](const std::atomic<bool>& stop) -> BackgroundTask::Ending {
        const ConversionOutcome outcome = ConversionRun::convert(request, *link, *slot, stop, join, *progress);
        return [this, run, outcome] { onRunEnded(run, outcome); };
    });
    decoderSlot->wakeAll(); // a run it replaced, waiting for the decoder, leaves at once
}

void ConversionController::stop()
{
    conversions.stop();
    decoderSlot->wakeAll();
    ++current;
}

SliceSettings ConversionController::bandIn(const SliceSettings& form, cv::Size frame)
{
    SliceSettings band = form;
    if (!band.isAngled())
        return band;
    // The line through that point, as its distance from the frame's centre.
    const bool rows = band.direction == Direction::Rows;
    const double radians = band.angle * M_PI / 180;
    const double offset = form.position - band.centredIn(rows ? frame.height : frame.width);
    band.position = static_cast<int>(std::lround(offset * (rows ? std::cos(radians) : std::sin(radians))));
    return band;
}

bool ConversionController::joinBand(int run, const QString& path, RunBand fromRunOnly, BandSource& frame,
                                    const SliceSettings& fromRun, const BandOrigin& origin, bool first, bool& goOn)
{
    goOn = false;
    if (run != current)
        return false;
    // The strip is emptied only once the file gives a frame: a file that is gone or unreadable by
    // now leaves the strip as it was.
    if (first) // a picture of its own does not tell the frame's size
        Q_EMIT stripBegins(path, fromRunOnly.whole ? 0 : frame.size().width, fromRunOnly.whole ? 0 : frame.size().height);
    SliceSettings form = sliceNow();
    form.angle = fromRun.angle;
    SliceSettings band = bandIn(form, frame.size());
    if (fromRunOnly.position)
        band.position = fromRun.position;
    if (fromRunOnly.whole)
        band = fromRun;
    const bool joined = document->addBand(frame, band, origin);
    goOn = run == current; // a strip that could not grow has stopped the run
    return joined;
}

void ConversionController::onRunEnded(int run, const ConversionOutcome& outcome)
{
    if (run != current)
        return;
    Q_EMIT finished();
    reportEnd(outcome);
}

void ConversionController::reportEnd(const ConversionOutcome& outcome)
{
    const ScanResult& result = outcome.result;
    if (outcome.superseded)
        return;
    if (result.unreadable)
        Q_EMIT tell(QMessageBox::Critical, QStringLiteral("Open file"), result.error.message());
    else if (result.error)
        Q_EMIT tell(QMessageBox::Critical, QStringLiteral("Convert"), result.error.message());
    else if (!result.unreadableImages.isEmpty())
        Q_EMIT tell(QMessageBox::Information, QStringLiteral("Unreadable images"),
                    result.damagedFrames == 1 ? QStringLiteral("1 unreadable image was skipped.")
                                              : QStringLiteral("%1 unreadable images were skipped.").arg(result.damagedFrames));
    else if (result.damagedFrames == 1)
        Q_EMIT tell(QMessageBox::Information, QStringLiteral("Damaged video"), QStringLiteral("1 damaged frame was skipped."));
    else if (result.damagedFrames > 1)
        Q_EMIT tell(QMessageBox::Information, QStringLiteral("Damaged video"),
                    QStringLiteral("%1 damaged frames were skipped.").arg(result.damagedFrames));
    else if (result.speeds && !result.note.isEmpty()) // frames that moved against the others
        Q_EMIT tell(QMessageBox::Information, QStringLiteral("Speed Correction"), result.note);
}

QString ConversionController::progressText() const
{
    const ScanProgress now = isRunning() ? progress->now() : ScanProgress();
    if (now.fraction < 0)
        return QStringLiteral("%1 frames").arg(now.framesUsed);
    QString text = QStringLiteral("%1 %").arg(static_cast<int>(now.fraction * 100));
    const double elapsed = clock.elapsed() / 1000.0;
    if (now.fraction > 0.01 && elapsed > 1)
        text += QStringLiteral(" · %1 left").arg(clockText(elapsed * (1 - now.fraction) / now.fraction));
    return text;
}

ScanRequest ConversionController::requestFor(const QString& path, const FrameRange& range,
                                                   const SliceSettings& form, const SlitChoice& slit, cv::Size frame)
{
    ScanRequest request;
    request.path = path;
    request.range = range;
    SliceSettings chosen = form;
    chosen.angle = slit.angle;
    request.slice = bandIn(chosen, frame);
    if (slit.moves) {
        // The form's positions, as the band cut takes them.
        SliceSettings from = chosen;
        from.position = slit.from;
        SliceSettings to = chosen;
        to.position = slit.to;
        // Two whole positions always make a path.
        request.movingSlit = *PositionPath::parse(
            QStringLiteral("%1:%2").arg(bandIn(from, frame).position).arg(bandIn(to, frame).position), true);
    }
    return request;
}
