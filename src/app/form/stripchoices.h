#pragma once

#include "dialogs/camerachoice.h"
#include "dialogs/rollingpieces.h"
#include "dialogs/slitchoice.h"
#include "run/scan.h"
#include "source/cameradevices.h"
#include "source/startsignal.h"
#include "video/slitvideosettings.h"

#include <QObject>

#include <functional>
#include <optional>
#include <vector>

class StripDocument;
class QWidget;

// What the strip's menu lets the user choose beyond the form, each through its dialog: the slit
// and the range of a file's conversion, the camera, rolling pieces and the memory limit. The
// camera, rolling pieces and the memory limit are kept for later sessions.
class StripChoices : public QObject {
    Q_OBJECT
public:
    StripChoices(QWidget* window, StripDocument* document);

    const SlitChoice& slit() const { return chosenSlit; }
    const FrameRange& range() const { return chosenRange; }
    void forgetRange() { chosenRange = FrameRange(); }
    const CameraChoice& camera() const { return chosenCamera; }
    void setCamera(const CameraChoice& camera) { chosenCamera = camera; }
    const RollingPieces& rollingPieces() const { return rolling; }
    // The cameras the Camera dialog offers; tests put their own in place of the system's.
    void setCameraLister(std::function<std::vector<CameraDevice>()> list) { listCameras = std::move(list); }

    // Each opens its dialog. `extent`: the file's frames across the strip, which a slit's
    // positions are limited by.
    void chooseSlit(int extent);
    void chooseRange();
    void chooseCamera();
    void chooseRollingPieces();
    void chooseMemoryLimit();
    // Make Video's dialog for the file at `path`, and the question before an existing file is
    // replaced: the video to make, or nothing when the user let it be.
    struct VideoChoice {
        QString output;
        SlitVideoSettings settings;
    };
    std::optional<VideoChoice> chooseVideo(const QString& path);
    // Where in the sound Time Zero at Start Signal looks, as last asked; nothing when the user let it be.
    std::optional<SignalSearch> chooseSignalSearch();
    // Writes the recording as rolling pieces when the choice says so, from its next band on.
    void applyRollingPieces();
    // Snapshots of the strip while it is made, as chosen (a file's conversion takes only these).
    void applySnapshots();

Q_SIGNALS:
    void slitChosen();
    // The Rolling Pieces dialog was accepted.
    void rollingPiecesChosen();

private:
    QWidget* window;
    StripDocument* document;
    std::function<std::vector<CameraDevice>()> listCameras;
    SlitChoice chosenSlit;
    FrameRange chosenRange; // the frames of the chosen file that a conversion takes
    CameraChoice chosenCamera;
    RollingPieces rolling;
    std::optional<SlitVideoSettings> lastVideo; // Make Video's choices when it was last accepted
    QString signalFrom;                         // the times Time Zero at Start Signal last looked between
    QString signalTo;
};
