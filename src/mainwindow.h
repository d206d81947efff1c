#pragma once

#include "stripwriter.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QCheckBox;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTimer;
class QVBoxLayout;
class GuiLink;
struct ConversionOutcome;
struct VideoInfo;
class VideoFile;
class PreviewImageWidget;
class StripImageWidget;
namespace cv {
class VideoCapture;
}
namespace Ui {
class f_main;
}

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Opens the camera; tests put another source in its place.
    std::function<std::unique_ptr<cv::VideoCapture>()> openCamera;

    void clearImage();
    void setMaximumSliceSizes(int w, int h, int mode);
    void setMaximumSliceSizes(double w, double h, int mode);
    void updateSliceSettings(int mode);
    // Loads a chosen video into the window; returns false (and tells the user) when it cannot be read.
    Q_INVOKABLE bool loadDataFromFileAndUpdateForm(const QString& fileName);
    void videoConvertEnd();
    bool isSaving() const { return saveRunning; }
    // Opens a file handed over from outside (the command line, a drop) as Open File does.
    // Returns false, telling the user why, when it is refused.
    bool openFromOutside(const QString& path);
    // Blocks until a save under way has written its file; for the end of the process.
    void waitForSaveToFinish();
    // The strip holds bands that no finished save has written.
    bool stripNeedsSaving() const;
    // Shows the run's progress and the zoom in the title.
    void updateTitle();

    int mode = 0;
    bool isCamConnected = false;
    bool saveCaptureFromCam = false;
    QString fileName; // empty: none chosen
    cv::Mat lastFrame;
    int slice_direction = 0;
    int slice_start_position = 0;
    int slice_width = 1;
    int slice_append_side = 0;
    int slice_max_width = 1;
    int slice_max_height = 1;
    int slice_max_cam_width = 1;
    int slice_max_cam_height = 1;

    StripImageWidget* l_renderImage = nullptr;
    PreviewImageWidget* img_preview = nullptr;
    QTimer* timer = nullptr;

public Q_SLOTS:
    void OnClearButtonPressed();
    void OnOpenButtonPressed();
    void OnStartButtonPressed();
    void OnStopButtonPressed();
    void OnSaveButtonPressed();
    void OnMethodChange();
    void OnCamConnectButtonPressed();
    void OnSliceDirectionChanged(int i);
    void OnSliceStartPositionValueChanged(int i);
    void OnSliceWidthValueChanged(int i);
    void OnSliceAppendSideChanged(int i);
    void OnResizeScroll(int mini, int maxi);
    void update_frame();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // A save started by Save has ended; `error` is empty when the file was written.
    void saveFinished(const QString& path, const QString& error);
    // A file being opened was superseded by another Open or a method switch.
    void probeSuperseded();

private:
    template <typename T> T* control(const char* name);
    void lookUpControls();
    void pointHelpLinkAtTheReadme();
    void wireControls();
    void showSizeAndLimits(const QString& w, const QString& h, int width, int height, int mode);
    void showError(const QString& title, const QString& text);
    void showMessage(QMessageBox::Icon icon, const QString& title, const QString& text);
    void resetZoomForANewStrip();
    // Save / Discard / Cancel for an unsaved camera strip about to be emptied; true to go on.
    bool confirmDiscardingCameraStrip();
    // The file's first frame in the preview, its band outlined.
    void showFilePreview();
    void markBand(cv::Mat& picture, const cv::Scalar& colour, int thickness) const;
    void showFileName(const QString& path);
    void elideFileName();
    void setUpShortcuts();
    void connectCameraWhenFree();
    void endCameraConnection();
    void onCameraLost();
    bool chooseFileAndSave();
    void startSave(const cv::Mat& strip, const QString& path, StripFormat format);
    void setUpZoom();
    // Zooms to `scale` (0: fit), keeping the strip point under `anchor` (viewport coordinates) in place.
    void zoomTo(double scale, QPoint anchor);
    void zoomBy(double factor);
    int fitExtent() const;
    void onSaveDone(const QString& path, const QString& error);
    void enableSaveAfterBand();
    void reportConversionEnd(const QString& path, const ConversionOutcome& outcome);
    void beginConversionStrip(const QString& path, VideoFile& frame);
    VideoInfo probeOffTheWindowsThread(const QString& path, int probe);

    std::unique_ptr<Ui::f_main> ui;
    std::shared_ptr<GuiLink> guiLink;
    int conversionRun = 0;        // bands and end reports of other runs are dropped
    int probeGeneration = 0;      // the latest file being opened
    bool lastLoadSuperseded = false;
    // The same number, for workers: one whose run is over stops at once, before or while decoding.
    std::shared_ptr<std::atomic<int>> latestConversion = std::make_shared<std::atomic<int>>(0);
    long long fileFrameCount = 0; // of the chosen file, to reserve the strip at Start
    std::shared_ptr<std::atomic<bool>> cameraKeepRunning;
    std::shared_ptr<std::atomic<bool>> cameraReleased;
    bool saveRunning = false;
    std::thread saveThread;
    unsigned long long stripRevision = 0; // counts changes of the strip
    unsigned long long savedRevision = 0; // the revision the last successful save wrote
    unsigned long long savingRevision = 0;
    bool closeAfterSave = false;
    bool closeConfirmed = false;

    // Progress of the run under way, for the title.
    QTimer* titleTimer = nullptr;
    QElapsedTimer runClock;
    long long runFrames = 0;
    double runFrameTime = -1;
    double fileDuration = 0;
    long long runFrameCount = 0; // of the file being converted, which need not be the chosen one
    double runDuration = 0;
    cv::Mat filePreview;         // the chosen file's first frame, RGB, unmarked
    QString fullFileName;        // what the file label shows, elided to fit

    QComboBox* cb_method = nullptr;
    QComboBox* cb_slice_direction = nullptr;
    QComboBox* cb_slice_append_side = nullptr;
    QPushButton* b_clear = nullptr;
    QPushButton* b_open = nullptr;
    QPushButton* b_start = nullptr;
    QPushButton* b_stop = nullptr;
    QPushButton* b_cam_connect = nullptr;
    QPushButton* b_save = nullptr;
    QGroupBox* gb_main = nullptr;
    QGroupBox* gb_file = nullptr;
    QGroupBox* gb_webcam = nullptr;
    QGroupBox* gb_preview = nullptr;
    QLabel* l_size_info = nullptr;
    QLabel* l_filename = nullptr;
    QSpinBox* sb_slice_start_position = nullptr;
    QSpinBox* sb_slice_width = nullptr;
    QCheckBox* cb_auto_scroll = nullptr;
    QVBoxLayout* vl_preview = nullptr;
    QScrollArea* scroll_image = nullptr;
};
