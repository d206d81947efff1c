/*
 * Takes pictures from the camera's connection to the preview and, while a recording runs, to the
 * strip. `showPicture()` does this for each picture in a fixed order: convert, append the band,
 * draw the outline, show. `startRecording()` prepares the strip and the counters that
 * `showPicture()` and `framesDropped()` go by, and `stopRecording()` finishes the strip. Whether
 * the camera is shown or recording is asked through the two callbacks rather than kept here.
 */
#include "form/camerapane.h"

#include "band/bgrframe.h"
#include "controllers/stripdocument.h"
#include "form/sliceform.h"
#include "run/scanwords.h"
#include "view/previewimagewidget.h"
#include "view/slitoutline.h"

#include <opencv2/imgproc.hpp>

CameraPane::CameraPane(const Parts& parts, QWidget* window, std::function<bool()> shown, std::function<bool()> recording)
    : parts(parts), shown(std::move(shown)), recording(std::move(recording)),
      camera(std::make_unique<CameraController>(parts.connectButton, window))
{
    connect(camera.get(), &CameraController::sizeKnown, this, &CameraPane::takeSize);
    connect(camera.get(), &CameraController::pictureArrived, this, &CameraPane::showPicture);
    for (auto ending : {&CameraController::cannotOpen, &CameraController::lost})
        connect(camera.get(), ending, this, [this] {
            // `this->` is needed: the constructor's parameter has the same name and has been moved
            // from.
            if (this->shown())
                Q_EMIT ended();
        });
}

CameraPane::~CameraPane() = default;

void CameraPane::connectOrDisconnect(const CameraChoice& choice)
{
    if (!camera->isConnected())
        camera->connectTo(choice);
    else
        camera->disconnect();
}

void CameraPane::startRecording(bool speedCorrected, const QString& recoveryFolder)
{
    StripDocument& strip = *parts.strip;
    strip.setTimeZero(std::nullopt);
    // The correction is set only if the band's slit allows it; otherwise any earlier one is
    // cleared, and the recording runs without it.
    strip.setSpeedCorrection(speedCorrected && !ScanWords::speedSlitProblem(QString(), parts.form->band(), false)
                                 ? std::optional(SpeedCorrection())
                                 : std::nullopt);
    strip.setAutosaveFolder(recoveryFolder);
    recordedFrames = 0;
    droppedBeforeRecording = camera->droppedFrames();
}

void CameraPane::stopRecording()
{
    StripDocument& strip = *parts.strip;
    // The order matters: the bands held back join while the correction is still set, the last
    // piece is then ended with them in it, and only after that are rolling pieces turned off.
    strip.endOfFrames();
    strip.setSpeedCorrection(std::nullopt);
    strip.endPiece(); // what the recording holds since the piece before
    strip.setRollingPieces(QString(), StripFormat::Png, 0);
}

long long CameraPane::framesDropped() const
{
    // The camera counts drops over the whole connection, so the count at the start is taken off:
    // 12 then and 15 now make 3.
    return recording() ? camera->droppedFrames() - droppedBeforeRecording : 0;
}

void CameraPane::takeSize(int width, int height)
{
    // Shown as the form always showed a camera's size: as OpenCV's real numbers.
    if (shown())
        parts.form->showSize(static_cast<double>(width), static_cast<double>(height), SourceMode::Camera);
    else
        parts.form->keepCameraSize(width, height);
}

void CameraPane::showPicture(const FrameRecord& record)
{
    if (!shown())
        return; // in file mode the pictures are taken and dropped
    lastFrame = toBgrFrame(record.img);
    if (lastFrame.empty())
        return;
    Q_EMIT pictureShown();
    // Asked once, so the live display and the append go by the same answer for this picture.
    const bool recordingNow = recording();
    camera->showLive(recordingNow);
    if (recordingNow) {
        BandOrigin origin;
        // Counts the pictures joined, from 0, so dropped ones leave no gap in the number; the gap
        // shows in `seconds`, the time of capture.
        origin.frame = recordedFrames;
        origin.seconds = record.capturedAt;
        origin.clock = true;
        parts.strip->addBand(lastFrame, parts.form->band(), origin);
        ++recordedFrames;
    }
    // The mark goes on after the append, so the strip never holds it.
    SlitOutline::markBand(lastFrame, parts.form->band(), cv::Scalar(0, 0, 255), 2); // red, in BGR
    // The preview takes RGB, so a converted copy goes there and `lastFrame` stays BGR for
    // `lastPicture()`.
    cv::Mat rgb;
    cv::cvtColor(lastFrame, rgb, cv::COLOR_BGR2RGB);
    parts.preview->setImage(rgb);
}
