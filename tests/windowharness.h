#pragma once

#include "controllers/cameracontroller.h"
#include "controllers/conversioncontroller.h"
#include "form/camerapane.h"
#include "form/filepane.h"
#include "form/filerun.h"
#include "form/mainwindow.h"

#include <QGroupBox>
#include <QPushButton>

#include <opencv2/core/mat.hpp>

#include <memory>

class PreviewImageWidget;
class StripImageWidget;

// A window under test, driven as a user drives it: its controls found by their object names.
// A test class derives from it (after QObject) and makes `window` in its init. What a user
// cannot read off the form (the chosen file's whole path, the band the form holds, the camera's
// size while a file is the source) is asked of the window's parts here, and only here.
class WindowHarness {
protected:
    std::unique_ptr<MainWindow> window;

    template <typename T> T* find(const char* name) const { return window->findChild<T*>(QLatin1String(name)); }
    QPushButton* start() const { return find<QPushButton>("b_start"); }
    QPushButton* stop() const { return find<QPushButton>("b_stop"); }
    QPushButton* connectButton() const { return find<QPushButton>("b_cam_connect"); }
    QGroupBox* mainBox() const { return find<QGroupBox>("gb_main"); }
    StripImageWidget* stripView() const;
    PreviewImageWidget* previewWidget() const;
    // The strip as the document holds it.
    cv::Mat strip() const;
    // No run under way: Start can be pressed and says so, Stop cannot.
    bool idle() const;
    // A video of Make Video is being made.
    bool makingVideo() const;

    QString chosenFile() const { return window->file->path(); }
    const SliceSettings& band() const { return window->sliceForm->band(); }
    bool isRecording() const { return window->saveCaptureFromCam; }
    cv::Size frameSize(SourceMode source) const { return window->sliceForm->frameSize(source); }
    // As a file's probe or a camera shows its size.
    template <typename Number> void showFrameSize(Number width, Number height, SourceMode source)
    {
        window->sliceForm->showSize(width, height, source);
    }
    const cv::Mat& lastCameraPicture() const { return window->cameraPane->lastPicture(); }
    std::size_t cameraFramesWaiting() const { return window->cameraPane->connection().framesWaiting(); }
    long long cameraFramesDropped() const { return window->cameraPane->framesDropped(); }
    void updateTitle() { window->updateTitle(); }
    // No worker is left that could still report to the window: every capture and conversion run
    // has ended and been joined.
    bool workersSettled() const
    {
        return !window->cameraPane->connection().isCapturing() && !window->fileRun->conversion().hasRunsLeft();
    }
    // The camera connection, for a spy on what it reports.
    CameraController* cameraConnection() const { return &window->cameraPane->connection(); }
};
