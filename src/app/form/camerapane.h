#pragma once

#include "controllers/cameracontroller.h"

#include <QObject>

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>

class PreviewImageWidget;
class QPushButton;
class SliceForm;
class StripDocument;

// The form's camera side: the connection, each picture shown in the preview with its band
// outlined and, while a recording runs, joined to the strip; the camera's size for the band
// controls; the pictures a recording lost.
class CameraPane : public QObject {
    Q_OBJECT
public:
    struct Parts {
        QPushButton* connectButton;
        PreviewImageWidget* preview;
        SliceForm* form;
        StripDocument* strip;
    };
    // `shown`: the method is From Camera; `recording`: a recording runs. Messages open over `window`.
    CameraPane(const Parts& parts, QWidget* window, std::function<bool()> shown, std::function<bool()> recording);
    // Joins the capture under way, which lets go of the camera.
    ~CameraPane() override;

    CameraController& connection() { return *camera; }
    // The Connect button: connects to `choice`, or disconnects.
    void connectOrDisconnect(const CameraChoice& choice);
    // A recording starts: its bands and its lost pictures count from here. Its times are the time
    // of day; with `speedCorrected`, its bands are as thick as the subject moved where the slit
    // allows it; the strip is kept for recovery in `recoveryFolder` while it grows.
    void startRecording(bool speedCorrected, const QString& recoveryFolder);
    // The recording stops: the bands a speed correction still holds join, its last piece is written.
    void stopRecording();
    // Pictures lost since the recording started because the strip could not keep up.
    long long framesDropped() const;
    // The last picture shown, with its band outlined (BGR).
    const cv::Mat& lastPicture() const { return lastFrame; }

Q_SIGNALS:
    // A picture is shown: the band controls may be used.
    void pictureShown();
    // The connection ended by itself (the camera could not be opened, or was lost) while shown.
    void ended();

private:
    void showPicture(const FrameRecord& record);
    void takeSize(int width, int height);

    Parts parts;
    std::function<bool()> shown;
    std::function<bool()> recording;
    std::unique_ptr<CameraController> camera;
    cv::Mat lastFrame;
    long long recordedFrames = 0;
    long long droppedBeforeRecording = 0; // the connection's drops when the recording started
};
