#include "form/filerun.h"

#include "controllers/conversioncontroller.h"
#include "controllers/stripdocument.h"
#include "controllers/timezero.h"
#include "controllers/videomaking.h"
#include "form/filepane.h"
#include "form/sliceform.h"
#include "form/stripchoices.h"
#include "run/scanwords.h"

#include <QFileInfo>

FileRun::FileRun(const Parts& parts, QObject* parent)
    : QObject(parent), parts(parts),
      conversions(std::make_unique<ConversionController>(parts.strip, [form = parts.sliceForm] { return form->band(); })),
      videoMaking(std::make_unique<VideoMaking>()), zero(std::make_unique<TimeZero>(parts.strip))
{
    connect(conversions.get(), &ConversionController::stripBegins, this, &FileRun::onStripBegins);
}

FileRun::~FileRun()
{
    conversions.reset();
    videoMaking.reset();
    zero.reset();
}

bool FileRun::canFindStartSignal() const
{
    return !parts.file->path().isEmpty() && zero->canFindStartSignal();
}

ScanRequest FileRun::request() const
{
    return ConversionController::requestFor(parts.file->path(), parts.chosen->range(), parts.sliceForm->band(),
                                            parts.chosen->slit(), parts.sliceForm->frameSize(SourceMode::File));
}

void FileRun::start(bool speedCorrected)
{
    parts.strip->setAutosaveFolder(QString()); // a file's strip can be made again
    parts.strip->setSpeedCorrection(std::nullopt); // a file's run corrects its own bands
    ScanRequest asked = request();
    if (speedCorrected && !ScanWords::speedSlitProblem(QString(), asked.slice, asked.movingSlit.has_value()))
        asked.speed = SpeedCorrection();
    parts.chosen->applySnapshots();
    conversions->start(asked);
}

void FileRun::stop()
{
    // The run ends after its current band; whatever it reports then belongs to no run shown.
    conversions->stop();
}

void FileRun::onStripBegins(const QString& path, int frameWidth, int frameHeight)
{
    Q_EMIT stripBegins();
    // The file may have been replaced since it was opened: what is shown follows what is converted.
    SliceForm& form = *parts.sliceForm;
    if (path == parts.file->path() && frameWidth > 0 && cv::Size(frameWidth, frameHeight) != form.frameSize(SourceMode::File))
        form.showSize(static_cast<double>(frameWidth), static_cast<double>(frameHeight), SourceMode::File);
}

bool FileRun::canMakeVideo() const
{
    const QString& path = parts.file->path();
    return !path.isEmpty() && !QFileInfo(path).isDir() && !videoMaking->isRunning();
}

void FileRun::makeVideo()
{
    if (parts.file->path().isEmpty() || videoMaking->isRunning())
        return;
    // The band as a conversion would take it now: the form's, the Slit and Range dialogs'.
    if (const std::optional<StripChoices::VideoChoice> video = parts.chosen->chooseVideo(parts.file->path()))
        videoMaking->start(request(), video->settings, video->output, true);
}
