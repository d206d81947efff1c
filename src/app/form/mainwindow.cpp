/*
 * Turns the form's signals into calls on the helpers the constructor builds, and brings the
 * controls back in step when those report. `mode` picks the source: OnStartButtonPressed hands a
 * run to fileRun or to cameraPane, and both kinds come back through videoConvertEnd. Opening a
 * file takes two steps: loadDataFromFileAndUpdateForm starts it, and onFileProbed later takes the
 * file or tells why it cannot. The helpers hold pointers to one another, so the order in which
 * they are built and let go matters.
 */
#include "form/mainwindow.h"

#include "controllers/conversioncontroller.h"
#include "controllers/stripdocument.h"
#include "controllers/stripnotices.h"
#include "controllers/stripsaving.h"
#include "controllers/timezero.h"
#include "controllers/videomaking.h"
#include "dialogs/fileopener.h"
#include "dialogs/notice.h"
#include "dialogs/recoveryoffer.h"
#include "form/camerapane.h"
#include "form/filepane.h"
#include "form/filerun.h"
#include "form/runtitle.h"
#include "form/stripactions.h"
#include "form/stripchoices.h"
#include "form/stripmenu.h"
#include "ui_main_form.h"
#include "view/pathlabel.h"
#include "view/previewimagewidget.h"
#include "view/stripimagewidget.h"
#include "view/timerulerwidget.h"
#include "view/windowtitle.h"

#include <QCloseEvent>
#include <QDir>
#include <QUrl>

// The order below is one of need: setupUi makes the controls the rest is handed, the strip's view
// comes before the ruler and showGrowth, the preview before FilePane, and fileRun and cameraPane
// before the title and the actions that use them.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::f_main>()), strip(new StripDocument(this)),
      chosen(new StripChoices(this, strip))
{
    ui->setupUi(this);
    wireControls();
    sliceForm = new SliceForm({ui->cb_slice_direction, ui->sb_slice_start_position, ui->sb_slice_width,
                               ui->cb_slice_append_side, ui->l_size_info}, this);
    connect(sliceForm, &SliceForm::directionAsked, this, &MainWindow::onDirectionAsked);
    connect(sliceForm, &SliceForm::bandMoved, this, &MainWindow::showFilePreview);
    connect(sliceForm, &SliceForm::sideChanged, this, &MainWindow::showGrowth);
    connect(strip, &StripDocument::snapshotFailed, this,
            [this](const QString& message) { showMessage(QMessageBox::Warning, QStringLiteral("Snapshot"), message); });

    connect(chosen, &StripChoices::slitChosen, this, &MainWindow::showFilePreview);
    // A recording under way takes the choice at once; its piece begun ends by the old one.
    connect(chosen, &StripChoices::rollingPiecesChosen, this, [this] {
        if (saveCaptureFromCam)
            chosen->applyRollingPieces();
    });
    l_renderImage = new StripImageWidget(strip);
    l_renderImage->setObjectName(QStringLiteral("w_strip"));
    ui->scroll_image->setWidget(l_renderImage);
    l_renderImage->attachTo(ui->scroll_image);
    connect(ui->cb_auto_scroll, &QCheckBox::toggled, l_renderImage, &StripImageWidget::setAutoScroll);
    // toggled tells of changes alone, so the box's state at the start is passed on by hand.
    l_renderImage->setAutoScroll(ui->cb_auto_scroll->isChecked());
    timeRuler = new TimeRulerWidget(strip, l_renderImage, ui->scroll_image, ui->scroll_image);
    showGrowth();
    img_preview = new PreviewImageWidget;
    img_preview->setObjectName(QStringLiteral("w_preview"));
    ui->vl_preview->addWidget(img_preview);
    file = std::make_unique<FilePane>(ui->l_filename, img_preview);
    setUpFileRun();
    // While a save runs, Save stays off even as bands join; onSaveDone turns it on again if the
    // strip holds anything.
    connect(strip, &StripDocument::bandsJoined, this, [this] {
        if (!strip->isSaving())
            ui->b_save->setEnabled(true);
    });
    connect(strip, &StripDocument::appendFailed, this, &MainWindow::onStripCannotGrow);
    saving = new StripSaving(this, strip);
    connect(saving, &StripSaving::finished, this, &MainWindow::onSaveDone);
    connect(saving, &StripSaving::started, ui->b_save, [this] { ui->b_save->setEnabled(false); });
    connect(saving, &StripSaving::closeNow, this, &QWidget::close);
    opener = new FileOpener(this);
    connect(opener, &FileOpener::probed, this, &MainWindow::onFileProbed);
    connect(opener, &FileOpener::dropped, this, &MainWindow::loadDataFromFileAndUpdateForm);
    connect(opener, &FileOpener::superseded, this, [this](const QString& path) { Q_EMIT fileOpenFinished(path, false); });
    new StripNotices(this, strip);

    setUpCameraPane();
    // Both functions are called afresh at each update, so the title follows a change of `mode`.
    // They reach through fileRun and cameraPane, which must therefore exist by the first update.
    title = new RunTitle(
        this, l_renderImage, strip,
        [this](double seconds) {
            return mode == SourceMode::File ? fileRun->conversion().progressText()
                                            : WindowTitle::recording(seconds, cameraPane->framesDropped());
        },
        [this] { return fileRun->video().progressText(); });
    connect(&fileRun->video(), &VideoMaking::progressed, title, &RunTitle::update);
    setUpActions();
    // In camera mode nothing can be opened: a drop is refused and the cursor says so.
    opener->acceptDropsOn(this, [this] { return mode == SourceMode::File; });

    // `mode` starts as File, and this hides the camera's box to match, as OnMethodChange does on a
    // later switch.
    ui->gb_webcam->hide();
    PathLabel::linkToReadme(ui->label_5, tr("Varnel: how to use it"));
    // Never smaller than the form's layout needs, whatever the controls come to show: they would overlap.
    layout()->setSizeConstraint(QLayout::SetMinimumSize);
}

MainWindow::~MainWindow()
{
    // Nothing more runs here from a worker, and a worker waiting for this thread is let go; then
    // each is joined: runs, sessions and probes, each through its owner.
    fileRun.reset();
    cameraPane.reset();
    // The opener is also a child of the window. Deleting it here takes it off the parent's list,
    // so QObject's own clean-up does not delete it a second time.
    delete opener;
}

void MainWindow::setUpCameraPane()
{
    // The pane asks for the mode and the recording flag through these functions at the moment it
    // needs them, so it keeps no copy that could fall behind.
    cameraPane = std::make_unique<CameraPane>(CameraPane::Parts{ui->b_cam_connect, img_preview, sliceForm, strip}, this,
                                              [this] { return mode == SourceMode::Camera; },
                                              [this] { return saveCaptureFromCam; });
    connect(cameraPane.get(), &CameraPane::pictureShown, ui->gb_main, [this] { ui->gb_main->setEnabled(true); });
    // The connection ended by itself: a recording stops, the band controls wait for a camera.
    connect(cameraPane.get(), &CameraPane::ended, this, [this] {
        // Only a recording has a run to end. Stopping it also frees Start and the Method box
        // through videoConvertEnd, so the user can go on from here.
        if (saveCaptureFromCam)
            OnStopButtonPressed();
        ui->gb_main->setEnabled(false);
    });
}

void MainWindow::setUpFileRun()
{
    // FileRun keeps the bare pointer to the FilePane. Members are destroyed in reverse order of
    // declaration, which would take `file` before fileRun, so the destructor resets fileRun by
    // hand first. The null parent leaves the unique_ptr as its one owner.
    fileRun = std::make_unique<FileRun>(FileRun::Parts{strip, chosen, sliceForm, file.get()}, nullptr);
    // Start itself does not empty the strip: the former one stays in view until the new run has a
    // band to put in its place.
    connect(fileRun.get(), &FileRun::stripBegins, this, &MainWindow::clearImage);
    connect(&fileRun->conversion(), &ConversionController::finished, this, &MainWindow::videoConvertEnd);
    connect(&fileRun->conversion(), &ConversionController::tell, this, &MainWindow::showMessage);
    connect(&fileRun->timeZero(), &TimeZero::tell, this, &MainWindow::showMessage);
    connect(&fileRun->video(), &VideoMaking::finished, this, [this](bool made, const QString& message) {
        showMessage(made ? QMessageBox::Information : QMessageBox::Warning, QStringLiteral("Make Video"), message);
    });
}

void MainWindow::wireControls()
{
    connect(ui->b_clear, &QPushButton::clicked, this, &MainWindow::OnClearButtonPressed);
    connect(ui->b_open, &QPushButton::clicked, this, &MainWindow::OnOpenButtonPressed);
    connect(ui->b_start, &QPushButton::clicked, this, &MainWindow::OnStartButtonPressed);
    connect(ui->b_stop, &QPushButton::clicked, this, &MainWindow::OnStopButtonPressed);
    connect(ui->b_save, &QPushButton::clicked, this, &MainWindow::OnSaveButtonPressed);
    connect(ui->cb_method, qOverload<int>(&QComboBox::currentIndexChanged), this, &MainWindow::OnMethodChange);
    connect(ui->b_cam_connect, &QPushButton::clicked, this, &MainWindow::OnCamConnectButtonPressed);
}

void MainWindow::showError(const QString& title, const QString& text)
{
    Notice::error(this, title, text);
}

void MainWindow::showMessage(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    Notice::show(this, icon, title, text);
}

// Empties the strip without asking, so a caller that must protect an unsaved recording asks first,
// as onDirectionAsked does. The title comes last because it shows the zoom and whether the strip
// is empty.
void MainWindow::clearImage()
{
    ui->b_save->setEnabled(false);
    strip->clear();
    l_renderImage->resetZoom(); // a zoom chosen for one strip means nothing for the next
    updateTitle();
}

void MainWindow::OnClearButtonPressed()
{
    clearImage();
}

void MainWindow::onStripCannotGrow(const JoinFailure& failure)
{
    // Start is disabled from OnStartButtonPressed until videoConvertEnd, so a disabled Start
    // stands for a run under way. The run is stopped before the message is shown.
    if (!ui->b_start->isEnabled())
        OnStopButtonPressed();
    showError(QStringLiteral("Strip"), StripNotices::cannotGrowText(failure, *strip));
}

// Answers SliceForm, which has not yet changed its band: keepDirection puts the control back,
// takeDirection accepts it. The strip is emptied before the new direction is taken, and showGrowth
// comes after, since it reads the direction from the band.
void MainWindow::onDirectionAsked()
{
    // A recording cannot be made again, unlike a file's strip: ask before it is emptied.
    if (mode == SourceMode::Camera && stripNeedsSaving() && !strip->isSaving() && !confirmDiscardingCameraStrip()) {
        sliceForm->keepDirection();
        return;
    }
    clearImage();
    sliceForm->takeDirection(mode);
    showGrowth();
    showFilePreview();
}

// Reads the band as it stands, so call it after a change of direction or side has been taken. Rows
// get a vertical ruler and columns a horizontal one, each with the thickness the ruler gives for
// that direction.
void MainWindow::showGrowth()
{
    const SliceSettings& band = sliceForm->band();
    l_renderImage->setGrowth(band.direction, band.side);
    timeRuler->setDirection(band.direction);
    ui->scroll_image->setRuler(timeRuler, band.direction == Direction::Rows ? Qt::Vertical : Qt::Horizontal,
                               timeRuler->thicknessFor(band.direction));
}

bool MainWindow::confirmDiscardingCameraStrip()
{
    return saving->mayLetGo(QStringLiteral("The recorded strip has not been saved."),
                            QStringLiteral("A new direction starts a new strip. Do you want to save this one first?"));
}

// Does nothing in camera mode, where the same preview widget belongs to the camera's pictures.
// That lets the band and slit signals be connected here whatever the source.
void MainWindow::showFilePreview()
{
    if (mode == SourceMode::File)
        file->showPreview(sliceForm->band(), chosen->slit());
}

// Switching empties the strip in both directions. `mode` and SliceForm's source are set first,
// because the calls that follow depend on them. The band controls stay disabled in file mode until
// onFileProbed has read the file again, and in camera mode unless a camera is connected.
void MainWindow::OnMethodChange()
{
    opener->cancel(); // a file still being opened no longer matters
    mode = ui->cb_method->currentIndex() == 0 ? SourceMode::File : SourceMode::Camera;
    sliceForm->setSource(mode);
    clearImage();
    if (mode == SourceMode::File) {
        ui->gb_webcam->hide();
        ui->gb_file->show();
        ui->gb_main->setEnabled(false);
        // With no file chosen the form falls back to a size of 1x1, which leaves Position no value
        // but 0.
        if (file->path().isEmpty())
            sliceForm->showSize(1, 1, SourceMode::File);
        else
            loadDataFromFileAndUpdateForm(file->path()); // it may have gone away since it was chosen
    } else {
        ui->gb_file->hide();
        ui->gb_webcam->show();
        const bool connected = cameraPane->connection().isConnected();
        ui->gb_main->setEnabled(connected);
        // A connected camera's size is the one SliceForm last kept for it, since no new picture
        // may have come yet. Without a connection 1x1 stands in.
        const cv::Size camera = connected ? sliceForm->frameSize(SourceMode::Camera) : cv::Size(1, 1);
        sliceForm->showSize(camera.width, camera.height, SourceMode::Camera);
    }
}

void MainWindow::OnStartButtonPressed()
{
    // Nothing has been disabled yet at this point, so returning leaves the form as it was.
    if (mode == SourceMode::File && file->path().isEmpty())
        return;
    // The method is locked for the length of the run: OnStopButtonPressed looks at `mode` to
    // decide what to stop, so it must still be the one the run was started with.
    ui->cb_method->setEnabled(false);
    ui->b_start->setEnabled(false);
    if (mode == SourceMode::File) {
        fileRun->start(speedCorrected);
        ui->b_start->setText(QStringLiteral("Started"));
    } else {
        // Set before the recording starts, because the pane and the rolling pieces handler both
        // read this flag to learn whether one is under way.
        saveCaptureFromCam = true;
        cameraPane->startRecording(speedCorrected, recoveryFolder);
        // Pieces chosen while nothing was recording take effect here; those chosen later are
        // applied by the handler in the constructor.
        chosen->applyRollingPieces();
        ui->b_start->setText(QStringLiteral("Starting..."));
    }
    ui->b_stop->setEnabled(true);
    title->runStarted();
}

void MainWindow::OnStopButtonPressed()
{
    ui->b_stop->setEnabled(false);
    if (mode == SourceMode::File) {
        fileRun->stop();
    } else {
        // Cleared before the pane is told to stop, so that whatever asks during the stop already
        // hears that no recording goes on.
        saveCaptureFromCam = false;
        cameraPane->stopRecording();
        ui->b_cam_connect->setEnabled(true);
    }
    videoConvertEnd();
}

// Returns the form to rest. It is reached from Stop in either mode and from a conversion that
// finishes by itself, so it sets each control outright and relies on no earlier state.
void MainWindow::videoConvertEnd()
{
    strip->setSnapshots(std::nullopt); // a last one: the strip as the run left it
    ui->b_start->setEnabled(true);
    ui->b_start->setText(QStringLiteral("Start"));
    ui->b_stop->setEnabled(false);
    ui->cb_method->setEnabled(true);
    title->runEnded();
}

void MainWindow::updateTitle()
{
    title->update();
}

bool MainWindow::isOpeningFile() const
{
    return opener->isOpening();
}

void MainWindow::OnOpenButtonPressed()
{
    if (const QString path = FileOpener::choose(this); !path.isEmpty())
        loadDataFromFileAndUpdateForm(path);
}

// Returns before the file is read. The outcome arrives through onFileProbed or the opener's
// superseded signal, and both of them emit fileOpenFinished.
void MainWindow::loadDataFromFileAndUpdateForm(const QString& path)
{
    // The window keeps serving events meanwhile; a later open or method switch makes this one moot.
    opener->open(path);
}

// A file that cannot be read leaves the former choice in place, unless it is that very file.
// Otherwise what belonged to the former file is dropped first, then the new one is chosen and
// shown. fileOpenFinished comes last, so its listeners find the form up to date.
void MainWindow::onFileProbed(const QString& path, const VideoProbe& probe)
{
    if (!probe.readable) {
        showError(QStringLiteral("Open file"), cannotOpenMessage(path, probe.reason));
        if (path == file->path()) // the chosen file went away since it was chosen
            forgetTheChosenFile();
        Q_EMIT fileOpenFinished(path, false);
        return;
    }
    // Opening the same path again, as a switch back to From File does, keeps the range.
    if (path != file->path())
        chosen->forgetRange(); // another file's frames are not this one's
    fileRun->timeZero().setFile(path, probe.info.hasSound); // nor its start
    file->choose(path, probe);
    // The casts choose the overload for real numbers, so a file of 640 by 480 is shown as
    // 640.0x480.0, while a camera's size is shown without decimals.
    sliceForm->showSize(static_cast<double>(probe.info.width), static_cast<double>(probe.info.height),
                         SourceMode::File);
    showFilePreview();
    l_renderImage->resetZoom(); // nor for another file's strip
    updateTitle();
    ui->gb_main->setEnabled(true);
    Q_EMIT fileOpenFinished(path, true);
}

// The box of band controls serves both sources, so it is disabled only in file mode; in camera
// mode it follows the connection.
void MainWindow::forgetTheChosenFile()
{
    file->forget();
    if (mode == SourceMode::File) {
        ui->gb_main->setEnabled(false);
        sliceForm->showSize(1, 1, SourceMode::File);
    }
}

void MainWindow::OnCamConnectButtonPressed()
{
    // This click is going to disconnect, so the band controls go off now. After a new connection
    // the pane's first shown picture turns them on again.
    if (cameraPane->connection().isConnected())
        ui->gb_main->setEnabled(false);
    cameraPane->connectOrDisconnect(chosen->camera());
}

void MainWindow::setCameraOpener(std::function<std::unique_ptr<LiveCamera>(const CameraChoice&)> open)
{
    cameraPane->connection().setOpener(std::move(open));
}

void MainWindow::offerRecovery()
{
    RecoveryOffer::showFor(this, recoveryFolder, strip);
}

void MainWindow::useCameraMethod()
{
    // Changing the index emits currentIndexChanged, so OnMethodChange runs as if the user had
    // chosen. If the camera is already the method, nothing is emitted and nothing happens.
    ui->cb_method->setCurrentIndex(1);
}

void MainWindow::OnSaveButtonPressed()
{
    saving->save();
}

bool MainWindow::isSaving() const
{
    return strip->isSaving();
}

void MainWindow::onSaveDone(const QString& path, const QString& error)
{
    // Save comes back after a failed save too, so it can be tried again. It stays off if the strip
    // is empty by now.
    ui->b_save->setEnabled(!strip->isEmpty());
    Q_EMIT saveFinished(path, error);
}

bool MainWindow::stripNeedsSaving() const
{
    return strip->needsSaving();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // An ignored event keeps the window open. When StripSaving emits closeNow, close() leads here
    // again and mayClose is asked anew.
    if (saving->mayClose())
        event->accept();
    else
        event->ignore();
}

// True means only that opening has begun; whether the file could be read is told later by
// fileOpenFinished.
bool MainWindow::openFromOutside(const QString& path)
{
    if (mode != SourceMode::File) {
        showError(QStringLiteral("Open file"),
                  QStringLiteral("Switch the method to From File to open %1.").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    const QUrl url(path);
    loadDataFromFileAndUpdateForm(url.isLocalFile() ? url.toLocalFile() : path);
    return true;
}

// Runs late in the constructor because the menu is handed `saving` and fileRun, which must not be
// null by then.
void MainWindow::setUpActions()
{
    StripActions* actions = StripMenu::build({this, l_renderImage, ui->scroll_image, strip, saving, chosen, sliceForm,
                                              fileRun.get(), [this] { return mode == SourceMode::File; }});
    actions->addButtonKeys({ui->b_open, ui->b_save, ui->b_start, ui->b_stop});
    // Only remembered here: the value is read at the next Start, so a run under way keeps the one
    // it was given.
    connect(actions, &StripActions::speedCorrectionChosen, this, [this](bool on) { speedCorrected = on; });
    connect(actions, &StripActions::bandChosen, this, [this](BandKind kind) {
        // setBandKind emits nothing, unlike a change of Position or Width, so the preview has to
        // be asked for here.
        sliceForm->setBandKind(kind);
        showFilePreview();
    });
}
