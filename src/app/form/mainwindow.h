#pragma once

#include "dialogs/camerachoice.h"
#include "dialogs/rollingpieces.h"
#include "dialogs/slitchoice.h"
#include "form/sliceform.h"
#include "form/stripchoices.h"
#include "output/stripwriter.h"
#include "record/recoverylog.h"
#include "run/scan.h"
#include "source/cameradevices.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class CameraPane;
struct FrameRecord;
class FileRun;
class RunTitle;
class FileOpener;
class FilePane;
class PathLabel;
class StripChoices;
class StripSaving;
class PreviewImageWidget;
class StripDocument;
class StripImageWidget;
class TimeRulerWidget;
class VideoMaking;
class TimeZero;
class VideoFrame;
struct JoinFailure;
struct VideoFileInfo;
struct ScanRequest;
struct VideoProbe;
namespace Ui {
class f_main;
}


// The window: wires the form's controls to the strip document, the conversion and camera
// controllers, the strip's view and the dialogs, and keeps the title. The work is theirs.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Tests and the benchmark put another source in the camera's place.
    void setCameraOpener(std::function<std::unique_ptr<LiveCamera>(const CameraChoice&)> open);
    // What the strip's menu chose: the camera Connect opens next (`varnel --camera` sets it too),
    // rolling pieces, a file's slit and range.
    StripChoices& choices() { return *chosen; }
    // Switches the method to From Camera, as the Method box does.
    void useCameraMethod();
    // Where camera recordings are kept while they grow, for recovery after a crash.
    void setRecoveryFolder(const QString& folder) { recoveryFolder = folder; }
    // Offers to recover each strip a Varnel that did not end cleanly left in the recovery folder.
    void offerRecovery();

    StripDocument* document() const { return strip; }
    // Starts opening a chosen video off the window's thread; fileOpenFinished() tells the outcome.
    // A later open, drop or method switch supersedes it. Tells the user when it cannot be read.
    Q_INVOKABLE void loadDataFromFileAndUpdateForm(const QString& fileName);
    bool isOpeningFile() const;
    bool isSaving() const;
    // Opens a file handed over from outside (the command line, a drop) as Open File does.
    // Returns false, telling the user why, when it is refused at once.
    bool openFromOutside(const QString& path);
    // The strip holds bands that no finished save has written.
    bool stripNeedsSaving() const;

public Q_SLOTS:
    void OnClearButtonPressed();
    void OnOpenButtonPressed();
    void OnStartButtonPressed();
    void OnStopButtonPressed();
    void OnSaveButtonPressed();
    void OnMethodChange();
    void OnCamConnectButtonPressed();

protected:
    void closeEvent(QCloseEvent* event) override;

Q_SIGNALS:
    // A save started by Save has ended; `error` is empty when the file was written.
    void saveFinished(const QString& path, const QString& error);
    // Opening `path` has ended: `opened` when it is now the chosen file; false when it could not be
    // read or another open or a method switch superseded it.
    void fileOpenFinished(const QString& path, bool opened);

private:
    friend class WindowHarness; // the tests' view of what the form does not show

    void clearImage();
    void videoConvertEnd();
    // Shows the run's progress and the zoom in the title.
    void updateTitle();
    void wireControls();
    // The camera's side of the form: its pictures enable the band controls; a connection that
    // ends by itself stops a recording.
    void setUpCameraPane();
    void onDirectionAsked();
    void showError(const QString& title, const QString& text);
    void showMessage(QMessageBox::Icon icon, const QString& title, const QString& text);
    // Save / Discard / Cancel for an unsaved camera strip about to be emptied; true to go on.
    bool confirmDiscardingCameraStrip();
    // The file's first frame in the preview, its band outlined.
    void showFilePreview();
    // The keys and the strip's right-click menu.
    void setUpActions();
    // The view and the ruler follow the strip's direction and side.
    void showGrowth();
    void onSaveDone(const QString& path, const QString& error);
    void onStripCannotGrow(const JoinFailure& failure);
    void onFileProbed(const QString& path, const VideoProbe& probe);
    void forgetTheChosenFile();
    // The chosen file's conversions and videos: their ends and what they tell.
    void setUpFileRun();

    QString recoveryFolder = RecoveryLog::defaultFolder();
    SourceMode mode = SourceMode::File;
    bool saveCaptureFromCam = false;
    bool speedCorrected = false; // Speed Correction is on
    SliceForm* sliceForm = nullptr;
    StripImageWidget* l_renderImage = nullptr;
    TimeRulerWidget* timeRuler = nullptr;
    PreviewImageWidget* img_preview = nullptr;

    std::unique_ptr<Ui::f_main> ui;
    StripDocument* strip = nullptr;
    StripChoices* chosen = nullptr;

    std::unique_ptr<FileRun> fileRun;
    FileOpener* opener = nullptr;
    StripSaving* saving = nullptr;
    std::unique_ptr<FilePane> file;
    std::unique_ptr<CameraPane> cameraPane;
    RunTitle* title = nullptr;
};
