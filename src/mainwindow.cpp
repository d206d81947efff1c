/*
 * Runs the window that builds a strip from slices of a video file or of camera pictures, and saves
 * it. In mode 0 a worker converts the chosen file and calls back through guiLink; in mode 1 a
 * timer tick, update_frame, takes the camera's pictures. Both append to l_renderImage with the
 * same slice settings. Probes, conversions and saves run off the window's thread, and the counters
 * probeGeneration, conversionRun and stripRevision tell a late result from a current one. Some
 * calls run a nested event loop, so the user can change the window's state before they return.
 */
#include "mainwindow.h"

#include "bgrframe.h"
#include "cameracapture.h"
#include "framequeue.h"
#include "guilink.h"
#include "previewimagewidget.h"
#include "sharedstate.h"
#include "stripimagewidget.h"
#include "stripjob.h"
#include "videoconversion.h"
#include "videofile.h"

#include "ui_main_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <thread>

namespace {
const char* const videoFilter = "Video Files (*.avi *.mkv *.mov *.mp4 *.wmv *.webm *.ts *.mts *.m2ts *.m4v *.mpg "
                                "*.mpeg *.3gp *.ogv *.flv);;All files (*)";

// The capture returned may not be open: an OpenCV exception is swallowed here, and
// connectCameraWhenFree recognises the failure by isOpened.
std::unique_ptr<cv::VideoCapture> openDefaultCamera()
{
    auto capture = std::make_unique<cv::VideoCapture>();
    try {
#ifdef __linux__
        capture->open(0, cv::CAP_V4L2);
#else
        capture->open(0);
#endif
    } catch (const cv::Exception&) {
    }
    return capture;
}

// A tooltip that shows `text` as it is: Qt would take a text that looks like markup for markup.
QString plainTextTip(const QString& text)
{
    // Escaping keeps the brackets of a name like a<b>.mp4 visible, and white-space:pre keeps its
    // runs of spaces.
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

// Cuts to a whole number and adds ".0": 1919.7 gives 1919.0, while a negative, infinite or NaN
// value gives 0.0. The finite check comes before the cast, which is undefined for NaN and
// infinity.
QString realNumberText(double value)
{
    const double whole = std::isfinite(value) ? std::max(0.0, std::trunc(value)) : 0.0;
    return QString::number(static_cast<long long>(whole)) + QStringLiteral(".0");
}

// Brings a size into 0 to 1e9, so 1080.9 gives 1080 and -1 or NaN gives 0. Clamping comes first
// because casting a double beyond int's range is undefined.
int wholeSize(double value)
{
    return std::isfinite(value) ? static_cast<int>(std::clamp(value, 0.0, 1e9)) : 0;
}
} // namespace

// The order matters: setupUi creates the controls, lookUpControls fetches them by name and
// wireControls connects them. The strip widget must exist before setUpZoom adds actions to it.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), openCamera(openDefaultCamera), ui(std::make_unique<Ui::f_main>()),
      guiLink(GuiLink::create(this))
{
    ui->setupUi(this);
    lookUpControls();
    wireControls();

    l_renderImage = new StripImageWidget;
    scroll_image->setWidget(l_renderImage);
    connect(l_renderImage, &StripImageWidget::bandAppended, this, &MainWindow::enableSaveAfterBand);
    connect(l_renderImage, &StripImageWidget::appendFailed, this, [this](const QString& reason) {
        // A normal end leaves capture_from_video true, so it takes the disabled Start button as
        // well to show that a conversion is still running. The run is stopped before the message
        // appears, or further frames could fail and raise more boxes.
        if (capture_from_video && !b_start->isEnabled() && mode == 0)
            OnStopButtonPressed();
        else if (saveCaptureFromCam)
            OnStopButtonPressed();
        Q_UNUSED(reason);
        const cv::Mat strip = l_renderImage->image();
        const QLocale english(QLocale::English);
        const bool rows = l_renderImage->isEmpty() || slice_direction == 0;
        showError(QStringLiteral("Strip"),
                  QStringLiteral("Not enough memory to make the strip longer than %1 %2 (%3 MB); the strip so far is kept.")
                      .arg(english.toString(rows ? strip.rows : strip.cols), rows ? QStringLiteral("rows") : QStringLiteral("columns"),
                           english.toString(qRound64(strip.total() * strip.elemSize() / 1e6))));
    });
    // The range changes when the strip's view grows, which is the moment its new end can be
    // scrolled to.
    connect(scroll_image->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &MainWindow::OnResizeScroll);
    connect(scroll_image->verticalScrollBar(), &QScrollBar::rangeChanged, this, &MainWindow::OnResizeScroll);

    img_preview = new PreviewImageWidget;
    vl_preview->addWidget(img_preview);

    // The frame tick runs only while a camera delivers (Connect starts it): an idle window sleeps.
    timer = new QTimer(this);
    timer->setInterval(1);
    connect(timer, &QTimer::timeout, this, &MainWindow::update_frame);

    titleTimer = new QTimer(this);
    titleTimer->setInterval(250);
    connect(titleTimer, &QTimer::timeout, this, &MainWindow::updateTitle);
    connect(l_renderImage, &StripImageWidget::scaleChanged, this, &MainWindow::updateTitle);
    // Each band makes a new revision of the strip; stripNeedsSaving compares it with the revision
    // last saved.
    connect(l_renderImage, &StripImageWidget::bandAppended, this, [this] { ++stripRevision; });
    setUpZoom();
    setAcceptDrops(true);

    gb_webcam->hide();
    pointHelpLinkAtTheReadme();
    // A long path must not widen the control column; the label shows what fits.
    l_filename->setSizePolicy(QSizePolicy::Ignored, l_filename->sizePolicy().verticalPolicy());
    l_filename->setTextFormat(Qt::PlainText); // a file may be named <b>anything</b>
    l_filename->installEventFilter(this);
    setUpShortcuts();
    // Never smaller than the form's layout needs: its controls would overlap.
    setMinimumSize(minimumSizeHint());
    q_form = this;
}

MainWindow::~MainWindow()
{
    // Workers still running post nothing more here, and one waiting on an append goes on.
    guiLink->cut();
    // The save thread is joined because destroying a joinable std::thread ends the program. Its
    // report is dropped, since the link is already cut.
    waitForSaveToFinish();
    if (cameraKeepRunning)
        *cameraKeepRunning = false;
    // Another window may have taken q_form over since, so it is cleared only while it still points
    // here.
    if (q_form == this)
        q_form = nullptr;
}

// The first candidate that exists wins, the installed one being tried first. With neither, or
// without the label, the form's own text stays.
void MainWindow::pointHelpLinkAtTheReadme()
{
    // Installed, the README lies in the package's documentation; in a build folder, in the sources.
    const QStringList candidates{
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/varnel/README.md"),
        QStringLiteral(VARNEL_SOURCE_DIR "/README.md"),
    };
    auto* help = findChild<QLabel*>(QStringLiteral("label_5"));
    for (const QString& candidate : candidates)
        if (help && QFileInfo::exists(candidate)) {
            // The path is encoded as a URL and then escaped for the attribute, so that a space,
            // quote or & in a folder name does not break the link.
            const QUrl readme = QUrl::fromLocalFile(QFileInfo(candidate).canonicalFilePath());
            help->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                              .arg(QString::fromUtf8(readme.toEncoded()).toHtmlEscaped(), tr("Varnel: how to use it")));
            help->setToolTip(plainTextTip(QDir::toNativeSeparators(readme.toLocalFile())));
            return;
        }
}

// Finds a control by type and object name, and ends the program when the form lacks it. A renamed
// control thus shows up at start, and later code can use the pointers without null checks.
template <typename T> T* MainWindow::control(const char* name)
{
    T* found = findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("The form has no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

// The strings are the object names in the form, so a rename there has to be repeated here.
void MainWindow::lookUpControls()
{
    cb_method = control<QComboBox>("cb_method");
    cb_slice_direction = control<QComboBox>("cb_slice_direction");
    cb_slice_append_side = control<QComboBox>("cb_slice_append_side");
    b_clear = control<QPushButton>("b_clear");
    b_open = control<QPushButton>("b_open");
    b_start = control<QPushButton>("b_start");
    b_stop = control<QPushButton>("b_stop");
    b_cam_connect = control<QPushButton>("b_cam_connect");
    b_save = control<QPushButton>("b_save");
    gb_main = control<QGroupBox>("gb_main");
    gb_file = control<QGroupBox>("gb_file");
    gb_webcam = control<QGroupBox>("gb_webcam");
    gb_preview = control<QGroupBox>("gb_preview");
    l_size_info = control<QLabel>("l_size_info");
    l_filename = control<QLabel>("l_filename");
    sb_slice_start_position = control<QSpinBox>("sb_slice_start_position");
    sb_slice_width = control<QSpinBox>("sb_slice_width");
    cb_auto_scroll = control<QCheckBox>("cb_auto_scroll");
    vl_preview = control<QVBoxLayout>("vl_preview");
    scroll_image = control<QScrollArea>("scroll_image");
}

// Values that setupUi gives the controls reach no slot, because the connections are made after it.
// The members that mirror them, such as slice_width, therefore have to start out equal to the
// form's values.
void MainWindow::wireControls()
{
    connect(b_clear, &QPushButton::clicked, this, &MainWindow::OnClearButtonPressed);
    connect(b_open, &QPushButton::clicked, this, &MainWindow::OnOpenButtonPressed);
    connect(b_start, &QPushButton::clicked, this, &MainWindow::OnStartButtonPressed);
    connect(b_stop, &QPushButton::clicked, this, &MainWindow::OnStopButtonPressed);
    connect(b_save, &QPushButton::clicked, this, &MainWindow::OnSaveButtonPressed);
    connect(cb_method, qOverload<int>(&QComboBox::currentIndexChanged), this, &MainWindow::OnMethodChange);
    connect(b_cam_connect, &QPushButton::clicked, this, &MainWindow::OnCamConnectButtonPressed);
    connect(cb_slice_direction, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MainWindow::OnSliceDirectionChanged);
    connect(sb_slice_start_position, qOverload<int>(&QSpinBox::valueChanged), this,
            &MainWindow::OnSliceStartPositionValueChanged);
    connect(sb_slice_width, qOverload<int>(&QSpinBox::valueChanged), this, &MainWindow::OnSliceWidthValueChanged);
    connect(cb_slice_append_side, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MainWindow::OnSliceAppendSideChanged);
}

void MainWindow::showError(const QString& title, const QString& text)
{
    showMessage(QMessageBox::Critical, title, text);
}

// open() returns at once, so the caller goes on while the box is up, and WA_DeleteOnClose frees it
// afterwards. Several boxes can be open together.
void MainWindow::showMessage(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText); // file names are shown as they are, never as markup
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// --- The strip ---

void MainWindow::clearImage()
{
    b_save->setEnabled(false);
    l_renderImage->clear();
    ++stripRevision;
    resetZoomForANewStrip();
}

void MainWindow::resetZoomForANewStrip()
{
    // A zoom chosen for one strip means nothing for the next; fitting is a way to see any strip.
    if (!l_renderImage->isFitting() && l_renderImage->scale() != 1.0)
        l_renderImage->setZoom(1.0);
    updateTitle();
}

void MainWindow::OnClearButtonPressed()
{
    clearImage();
}

// During a save the button stays off; onSaveDone then sets it by whether the strip holds anything.
void MainWindow::enableSaveAfterBand()
{
    if (!saveRunning)
        b_save->setEnabled(true);
}

// --- Slice settings and limits ---

void MainWindow::setMaximumSliceSizes(int w, int h, int mode)
{
    showSizeAndLimits(QString::number(w), QString::number(h), std::max(w, 0), std::max(h, 0), mode);
}

// The argument type picks the label's look: doubles show 1920.0x1080.0, ints 1920x1080. Both
// versions store whole limits of 0 or more.
void MainWindow::setMaximumSliceSizes(double w, double h, int mode)
{
    showSizeAndLimits(realNumberText(w), realNumberText(h), wholeSize(w), wholeSize(h), mode);
}

// Each mode has its own pair of limits, so a size the camera reports does not overwrite the
// file's.
void MainWindow::showSizeAndLimits(const QString& w, const QString& h, int width, int height, int mode)
{
    l_size_info->setText(QStringLiteral("Size: ") + w + QStringLiteral("x") + h);
    if (mode == 0) {
        slice_max_width = width;
        slice_max_height = height;
    } else {
        slice_max_cam_width = width;
        slice_max_cam_height = height;
    }
    updateSliceSettings(mode);
}

// Direction 0 cuts rows, so the height is what counts; a height of 1080 lets Position go up to
// 1079. Lowering a maximum can pull the spin box's value in, which runs its slot and, for
// Position, this method again. Position is settled first because Width's limit depends on it.
void MainWindow::updateSliceSettings(int mode)
{
    const int width = mode == 0 ? slice_max_width : slice_max_cam_width;
    const int height = mode == 0 ? slice_max_height : slice_max_cam_height;
    const int extent = slice_direction == 0 ? height : width;
    // A source of no size still keeps Position at 0 and Width at 1 or more.
    sb_slice_start_position->setMaximum(std::max(0, extent - 1));
    sb_slice_width->setMaximum(std::max(1, extent - sb_slice_start_position->value() + 1));
}

// No question is asked while a save runs, since the save thread holds the strip's pixels itself.
void MainWindow::OnSliceDirectionChanged(int i)
{
    // A recording cannot be made again, unlike a file's strip: ask before it is emptied.
    if (mode == 1 && stripNeedsSaving() && !saveRunning && !confirmDiscardingCameraStrip()) {
        // The box already shows the new direction by now. Setting it back with signals on would
        // run this slot again.
        const QSignalBlocker keep(cb_slice_direction);
        cb_slice_direction->setCurrentIndex(slice_direction);
        return;
    }
    clearImage();
    slice_direction = i;
    showFilePreview();
    updateSliceSettings(mode);
    // The growth axis has turned, so the room across it is a different one.
    if (l_renderImage->isFitting())
        l_renderImage->setFitExtent(fitExtent());
}

int MainWindow::fitExtent() const
{
    // The view's room across the growth axis, less the scroll bar a long strip brings along it,
    // so that fitting never needs a scroll bar across.
    const QSize room = scroll_image->maximumViewportSize();
    // maximumViewportSize counts the room as if no scroll bar showed, so the result does not
    // change when a bar comes or goes. A room 1000 wide with a bar of 14 gives 986.
    return slice_direction == 0 ? room.width() - scroll_image->verticalScrollBar()->sizeHint().width()
                                : room.height() - scroll_image->horizontalScrollBar()->sizeHint().height();
}

void MainWindow::OnSliceStartPositionValueChanged(int i)
{
    slice_start_position = i;
    // The new limit may change slice_width through its own slot, so it is set before the preview
    // is drawn.
    updateSliceSettings(mode);
    showFilePreview();
}

void MainWindow::OnSliceWidthValueChanged(int i)
{
    slice_width = i;
    showFilePreview();
}

// True means the strip may be emptied: on Discard, or on Save once a file was chosen and the save
// has started. Cancel, or a cancelled file dialog, returns false and the old direction stays.
bool MainWindow::confirmDiscardingCameraStrip()
{
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Varnel"),
                         QStringLiteral("The recorded strip has not been saved."),
                         QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    question.setInformativeText(QStringLiteral("A new direction starts a new strip. Do you want to save this one first?"));
    question.setDefaultButton(QMessageBox::Save);
    switch (question.exec()) {
    case QMessageBox::Discard:
        return true;
    case QMessageBox::Save:
        // The save writes the strip as it is now; the new strip may start at once.
        return chooseFileAndSave();
    default:
        return false;
    }
}

// Draws on a clone so that filePreview stays unmarked; otherwise each move of the band would leave
// its old outline behind. In camera mode update_frame fills the preview instead.
void MainWindow::showFilePreview()
{
    if (mode != 0 || filePreview.empty())
        return;
    // The band that Position and Width choose, outlined as the camera's preview outlines it.
    cv::Mat marked = filePreview.clone();
    // Thick enough to survive the shrinking into the preview box.
    const int thickness = std::max(2, std::max(marked.cols, marked.rows) / 150);
    // A frame 1920 wide gets a thickness of 12, one 200 wide the minimum of 2. The picture is RGB
    // here, so this colour is red.
    markBand(marked, cv::Scalar(255, 0, 0), thickness);
    img_preview->setImage(marked);
}

// Both corners belong to the rectangle, hence the -1: position 100 with width 5 outlines rows 100
// to 104. cv::rectangle clips whatever falls outside the picture.
void MainWindow::markBand(cv::Mat& picture, const cv::Scalar& colour, int thickness) const
{
    if (slice_direction == 0)
        cv::rectangle(picture, cv::Point(0, slice_start_position),
                      cv::Point(picture.cols - 1, slice_start_position + slice_width - 1), colour, thickness);
    else
        cv::rectangle(picture, cv::Point(slice_start_position, 0),
                      cv::Point(slice_start_position + slice_width - 1, picture.rows - 1), colour, thickness);
}

// The whole path is kept in fullFileName because the label holds a shortened copy, which has to be
// cut anew from the whole at each resize.
void MainWindow::showFileName(const QString& path)
{
    fullFileName = QDir::toNativeSeparators(path);
    l_filename->setToolTip(path.isEmpty() ? QString() : plainTextTip(fullFileName));
    l_filename->setAccessibleName(fullFileName); // the whole path, for a screen reader
    elideFileName();
}

void MainWindow::elideFileName()
{
    // The middle goes first: a path's start says where, its end says which file.
    l_filename->setText(l_filename->fontMetrics().elidedText(fullFileName, Qt::ElideMiddle,
                                                             std::max(0, l_filename->contentsRect().width())));
}

void MainWindow::OnSliceAppendSideChanged(int i)
{
    slice_append_side = i;
}

// Both scroll bars are connected here. sender() tells which one changed, and is null on a direct
// call, which is let through.
void MainWindow::OnResizeScroll(int mini, int maxi)
{
    QScrollBar* alongGrowth = slice_direction == 0 ? scroll_image->verticalScrollBar()
                                                   : scroll_image->horizontalScrollBar();
    // The bar across the growth axis keeps whatever the user chose.
    if (sender() && sender() != alongGrowth)
        return;
    if (!cb_auto_scroll->isChecked())
        return;
    // Side 0 follows the far end of the strip, the other side its beginning.
    alongGrowth->setValue(slice_append_side == 0 ? maxi : mini);
}

// --- Method and run control ---

void MainWindow::OnMethodChange()
{
    // A file still being opened no longer matters.
    ++probeGeneration;
    // Ends the waiting loop of a probe under way. The generation is raised before this, so that
    // probe finds itself outdated and gives up its result.
    Q_EMIT probeSuperseded();
    mode = cb_method->currentIndex();
    clearImage();
    if (mode == 0) {
        gb_webcam->hide();
        gb_file->show();
        // Coming back to the file method opens the chosen file again, which shows whether it can
        // still be read. The call runs a nested event loop, so another file or method may be
        // chosen before it returns.
        if (fileName.isEmpty() || !loadDataFromFileAndUpdateForm(fileName)) {
            if (!fileName.isEmpty() && lastLoadSuperseded)
                return; // another Open or method switch came while it opened, and has done its part
            if (!fileName.isEmpty()) { // the file went away since it was chosen
                fileName.clear();
                showFileName(QString());
                filePreview.release();
            }
            // Without a file the slice controls are off, and a size of 1x1 pins Position to 0.
            gb_main->setEnabled(false);
            setMaximumSliceSizes(1, 1, 0);
        }
    } else {
        gb_file->hide();
        gb_webcam->show();
        // Switching to the file method does not disconnect the camera, so its stored size may
        // still hold on the way back.
        gb_main->setEnabled(isCamConnected);
        if (isCamConnected)
            setMaximumSliceSizes(slice_max_cam_width, slice_max_cam_height, 1);
        else
            setMaximumSliceSizes(1, 1, 1);
    }
}

void MainWindow::OnStartButtonPressed()
{
    if (mode == 0 && fileName.isEmpty())
        return;
    // The method box stays off for the whole run because OnStopButtonPressed decides by mode what
    // to stop.
    cb_method->setEnabled(false);
    b_start->setEnabled(false);
    if (mode == 0) {
        capture_from_video = true;
        // Every run has its own number, held in conversionRun for the window and in
        // latestConversion for the worker. The callbacks carry theirs and do nothing once the
        // counter has moved on: stopping run 3 makes it 4, and a late report of run 3 is ignored.
        const int run = ++conversionRun;
        *latestConversion = run;
        runFrames = 0;
        runFrameTime = -1;
        // The probe's figures serve until the first frame brings those of the file as it is now.
        runFrameCount = fileFrameCount;
        runDuration = fileDuration;
        // The path is copied into both callbacks because another file can be opened while this one
        // is being converted.
        startVideoConversion(
            localPath(fileName), guiLink, latestConversion, run,
            [this, run, path = fileName](VideoFile& frame) {
                if (run != conversionRun)
                    return false;
                // The strip is emptied only once the file gives a frame: a file that is gone
                // or unreadable by now leaves the strip as it was.
                if (frame.framesRead() == 1)
                    beginConversionStrip(path, frame);
                // The settings are read afresh for every frame, so a change of Position or Width
                // takes effect with the next band.
                l_renderImage->addBand(frame, SliceSettings{slice_start_position, slice_width, slice_direction,
                                                            slice_append_side});
                runFrames = frame.framesRead();
                runFrameTime = frame.frameTime();
                return true;
            },
            [this, run, path = fileName](const ConversionOutcome& outcome) {
                if (run != conversionRun)
                    return;
                videoConvertEnd();
                reportConversionEnd(path, outcome);
            });
        b_start->setText(QStringLiteral("Started"));
    } else {
        // No worker is started here: the camera's pictures already reach update_frame, which
        // appends them while this flag is set.
        saveCaptureFromCam = true;
        b_start->setText(QStringLiteral("Starting..."));
        runFrames = 0;
    }
    b_stop->setEnabled(true);
    runClock.start();
    // updateTitle takes an active titleTimer as the sign of a run, so the timer starts before the
    // title is set.
    titleTimer->start();
    updateTitle();
}

// Runs on a conversion's first frame, before its band is added, so the new strip starts empty and
// with room reserved for the frames expected.
void MainWindow::beginConversionStrip(const QString& path, VideoFile& frame)
{
    clearImage();
    const cv::Size size = frame.size();
    // The file may have been replaced since it was opened: what is shown follows what is converted.
    if (path == fileName && (size.width != slice_max_width || size.height != slice_max_height)) {
        // New limits can pull Position and Width in, so they are set before the settings are
        // handed to reserveForFrames.
        setMaximumSliceSizes(static_cast<double>(size.width), static_cast<double>(size.height), 0);
        fileFrameCount = frame.info().frameCount;
        fileDuration = frame.info().durationSeconds;
    }
    // Progress follows the file being converted, whatever file is chosen meanwhile.
    runFrameCount = frame.info().frameCount;
    runDuration = frame.info().durationSeconds;
    l_renderImage->reserveForFrames(size, SliceSettings{slice_start_position, slice_width, slice_direction,
                                                        slice_append_side},
                                    frame.info().frameCount);
}

// Also called when an append fails or the camera is lost. It ends the run without waiting for a
// worker and leaves the strip as it is.
void MainWindow::OnStopButtonPressed()
{
    b_stop->setEnabled(false);
    if (mode == 0) {
        capture_from_video = false;
        // The worker ends after its current band; whatever it reports then belongs to no run.
        *latestConversion = ++conversionRun;
    } else {
        saveCaptureFromCam = false;
        // update_frame turned this button off for the recording.
        b_cam_connect->setEnabled(true);
    }
    b_start->setEnabled(true);
    b_start->setText(QStringLiteral("Start"));
    cb_method->setEnabled(true);
    titleTimer->stop();
    updateTitle();
}

// A run that was stopped or replaced does not get here, as the caller drops its outcome. A file
// that opened and had no damaged frames ends without a message.
void MainWindow::reportConversionEnd(const QString& path, const ConversionOutcome& outcome)
{
    if (!outcome.opened)
        showError(QStringLiteral("Open file"), cannotOpenMessage(path, outcome.reason));
    else if (outcome.damagedFrames == 1)
        showMessage(QMessageBox::Information, QStringLiteral("Damaged video"),
                    QStringLiteral("1 damaged frame was skipped."));
    else if (outcome.damagedFrames > 1)
        showMessage(QMessageBox::Information, QStringLiteral("Damaged video"),
                    QStringLiteral("%1 damaged frames were skipped.").arg(outcome.damagedFrames));
}

// Does for a conversion that ends by itself what OnStopButtonPressed does for one cut short. The
// run number stays, as nothing more of this run has to be turned away.
void MainWindow::videoConvertEnd()
{
    b_start->setEnabled(true);
    b_start->setText(QStringLiteral("Start"));
    b_stop->setEnabled(false);
    cb_method->setEnabled(true);
    titleTimer->stop();
    updateTitle();
}

// Joins up to two parts, the run's progress and the zoom, after the program's name. It runs on the
// timer's ticks and also whenever the scale or the run's state changes.
void MainWindow::updateTitle()
{
    QStringList parts;
    // Rounds to the nearest second: 65.4 gives 1:05. Minutes are not folded into hours, so 3700
    // gives 61:40.
    const auto clock = [](double seconds) {
        const long long whole = static_cast<long long>(std::max(0.0, seconds) + 0.5);
        return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    };
    if (titleTimer->isActive() && mode == 0) {
        // -1 stands for an unknown length. The frame count is preferred, the frame's time comes
        // second, and with neither the title shows the frames done so far. The cap at 1 covers a
        // file that holds more than its header says.
        double fraction = -1;
        if (runFrameCount > 0)
            fraction = std::min(1.0, static_cast<double>(runFrames) / runFrameCount);
        else if (runDuration > 0 && runFrameTime >= 0)
            fraction = std::min(1.0, runFrameTime / runDuration);
        if (fraction >= 0) {
            QString progress = QStringLiteral("%1 %").arg(static_cast<int>(fraction * 100));
            const double elapsed = runClock.elapsed() / 1000.0;
            // The rest is taken to go at the pace so far: a quarter done in 10 s leaves 10 * 0.75
            // / 0.25 = 30 s. The very start is left out, where the pace says little and a fraction
            // of 0 would divide by zero.
            if (fraction > 0.01 && elapsed > 1)
                progress += QStringLiteral(" · %1 left").arg(clock(elapsed * (1 - fraction) / fraction));
            parts << progress;
        } else {
            parts << QStringLiteral("%1 frames").arg(runFrames);
        }
    } else if (titleTimer->isActive()) {
        parts << QStringLiteral("recording %1").arg(clock(runClock.elapsed() / 1000.0));
    }
    const double scale = l_renderImage->scale();
    if (!l_renderImage->isEmpty()) { // no strip, no zoom to speak of
        // Below 10 % one decimal is kept, so a zoom of 0.064 reads 6.4 %. A zoom of exactly 1 adds
        // nothing.
        if (l_renderImage->isFitting())
            parts << QStringLiteral("fit %1 %").arg(qRound(scale * 100));
        else if (scale != 1.0)
            parts << QStringLiteral("zoom %1 %").arg(scale < 0.1 ? QString::number(scale * 100, 'f', 1)
                                                                  : QString::number(qRound(scale * 100)));
    }
    const QString title = parts.isEmpty() ? QStringLiteral("Varnel")
                                          : QStringLiteral("Varnel — ") + parts.join(QStringLiteral(" · "));
    if (windowTitle() != title)
        setWindowTitle(title);
}

// --- Video file source ---

void MainWindow::OnOpenButtonPressed()
{
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Open file"), QString(),
                                                        QLatin1String(videoFilter), nullptr,
                                                        QFileDialog::DontUseNativeDialog);
    // An empty name means the dialog was cancelled, and the file in use stays.
    if (!chosen.isEmpty())
        loadDataFromFileAndUpdateForm(chosen);
}

VideoInfo MainWindow::probeOffTheWindowsThread(const QString& path, int probe)
{
    // Opening a file can take seconds (a huge frame, a slow disk): the window keeps serving events
    // meanwhile, with a busy cursor, and a later Open or method switch makes this probe moot.
    auto info = std::make_shared<VideoInfo>();
    QEventLoop wait;
    // The posted quit can arrive after this method has returned and its loop is gone; the pointer
    // is null by then. It is read and cleared on the window's thread alone, so it needs no lock.
    auto waiting = std::make_shared<QPointer<QEventLoop>>(&wait);
    // The thread is detached and may outlast this call, so it shares ownership of info and waiting
    // instead of referring to locals.
    std::thread([info, path, link = guiLink, waiting] {
        *info = probeVideo(path);
        link->post([waiting] {
            if (*waiting)
                (*waiting)->quit();
        });
    }).detach();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // A quit posted before exec() starts is not lost: it waits in the event queue until the loop
    // runs.
    connect(this, &MainWindow::probeSuperseded, &wait, &QEventLoop::quit);
    wait.exec();
    QApplication::restoreOverrideCursor();
    *waiting = nullptr;
    // The thread of an outdated probe may still be writing *info, so it is not read here.
    if (probe != probeGeneration)
        return VideoInfo{};
    return *info;
}

// On false the previous file, its preview and its limits stay in use. lastLoadSuperseded then
// tells a newer choice from a file that could not be read.
bool MainWindow::loadDataFromFileAndUpdateForm(const QString& fileName)
{
    const int probe = ++probeGeneration;
    Q_EMIT probeSuperseded();
    const VideoInfo info = probeOffTheWindowsThread(fileName, probe);
    lastLoadSuperseded = probe != probeGeneration;
    if (lastLoadSuperseded)
        return false; // another file, or the other method, was chosen meanwhile
    if (!info.readable) {
        showError(QStringLiteral("Open file"), cannotOpenMessage(fileName, info.reason));
        return false;
    }
    // The parameter hides the member of the same name, hence this->.
    this->fileName = fileName;
    fileFrameCount = info.frameCount;
    fileDuration = info.durationSeconds;
    setMaximumSliceSizes(info.width, info.height, 0);
    cv::Mat rgb;
    const cv::Mat first = toBgrFrame(info.firstFrame);
    // cvtColor throws on an empty picture. Left empty, filePreview makes showFilePreview return at
    // once.
    if (!first.empty())
        cv::cvtColor(first, rgb, cv::COLOR_BGR2RGB);
    filePreview = rgb;
    showFilePreview();
    showFileName(fileName);
    // The old strip stays until the new file gives its first converted frame; for now the zoom
    // alone is reset.
    resetZoomForANewStrip();
    gb_main->setEnabled(true);
    return true;
}

// --- Camera source ---

void MainWindow::OnCamConnectButtonPressed()
{
    if (!isCamConnected) {
        b_cam_connect->setEnabled(false);
        b_cam_connect->setText(QStringLiteral("Connecting..."));
        // Set before the camera is open: it says that a connection is wanted, which
        // connectCameraWhenFree checks again at each retry. The button comes back with the first
        // picture or with the failure to open.
        isCamConnected = true;
        capture_from_cam = true;
        connectCameraWhenFree();
    } else {
        gb_main->setEnabled(false);
        endCameraConnection();
        b_cam_connect->setText(QStringLiteral("Connect"));
    }
}

// Lowers the flag shared with the worker and does not wait for it. The worker lets go of the
// camera in its own time, which cameraReleased shows.
void MainWindow::endCameraConnection()
{
    capture_from_cam = false;
    if (cameraKeepRunning)
        *cameraKeepRunning = false;
    isCamConnected = false;
}

// Waits by timer for the previous worker, then opens the camera on the window's thread and hands
// it to a new one. When opening fails, the connection state and the button go back to where they
// were before Connect.
void MainWindow::connectCameraWhenFree()
{
    if (!isCamConnected)
        return;
    // The previous connection's worker must have let go of the camera; check back shortly.
    if (cameraReleased && !*cameraReleased) {
        QTimer::singleShot(10, this, &MainWindow::connectCameraWhenFree);
        return;
    }
    std::unique_ptr<cv::VideoCapture> capture;
    // An opener that throws counts as one that found no camera, so both cases end in the same
    // message.
    try {
        capture = openCamera();
    } catch (const std::exception&) {
        capture.reset();
    }
    if (!capture || !capture->isOpened()) {
        endCameraConnection();
        b_cam_connect->setText(QStringLiteral("Connect"));
        b_cam_connect->setEnabled(true);
        if (mode == 1)
            gb_main->setEnabled(false);
        showError(QStringLiteral("Camera"),
                  QStringLiteral("Cannot open the camera: no camera was found, or another program is using it."));
        return;
    }

    CameraSession session;
    session.link = guiLink;
    // The window keeps both flags because the session itself is moved away below.
    cameraKeepRunning = session.keepRunning;
    cameraReleased = session.released;
    // The size may arrive after a switch to the file method. It is then stored without touching
    // the label, which shows the file's size.
    session.reportSize = [this](double w, double h) {
        if (mode == 1)
            setMaximumSliceSizes(w, h, 1);
        else
            slice_max_cam_width = wholeSize(w), slice_max_cam_height = wholeSize(h);
    };
    // Holds the flag of its own session, not the member, which a later connection replaces. A late
    // report from a connection already ended therefore finds its flag lowered and does nothing.
    session.reportLost = [this, keepRunning = session.keepRunning] {
        if (*keepRunning)
            onCameraLost();
    };
    startCameraCapture(std::move(capture), q, std::move(session));
    timer->start();
}

// OnStopButtonPressed acts by mode, so it is called in camera mode alone; in file mode it would
// stop a conversion that has nothing to do with the camera.
void MainWindow::onCameraLost()
{
    if (mode == 1) {
        if (saveCaptureFromCam)
            OnStopButtonPressed();
        gb_main->setEnabled(false);
    }
    endCameraConnection();
    b_cam_connect->setText(QStringLiteral("Connect"));
    b_cam_connect->setEnabled(true);
    showError(QStringLiteral("Camera"),
              QStringLiteral("The camera stopped delivering pictures and was disconnected. The strip is kept."));
}

// Handles at most one record per tick. With none left, the timer stops once the connection has
// ended and its worker is done.
void MainWindow::update_frame()
{
    FrameRecord record;
    if (!q.tryGet(record)) {
        // Nothing more can come: no connection, and its worker has let go of the camera.
        if (!isCamConnected && (!cameraReleased || *cameraReleased))
            timer->stop();
        return;
    }
    // In file mode pictures are still taken but dropped, so old ones do not show up after a switch
    // back.
    if (mode != 1)
        return;
    lastFrame = toBgrFrame(record.img);
    if (lastFrame.empty())
        return;
    // Pictures left over from before a disconnect end here, so they cannot turn the slice controls
    // on again.
    if (!isCamConnected) {
        gb_main->setEnabled(false);
        b_cam_connect->setEnabled(true);
        return;
    }
    // The first picture shows that the connection works, so the controls and the button are
    // enabled now and not when the camera opens.
    gb_main->setEnabled(true);
    b_cam_connect->setText(QStringLiteral("Disconnect"));
    b_cam_connect->setEnabled(true);
    if (saveCaptureFromCam) {
        // No disconnecting while recording; OnStopButtonPressed gives the button back.
        b_cam_connect->setEnabled(false);
        l_renderImage->addImgLine(lastFrame, slice_start_position, slice_width, slice_direction,
                                  slice_append_side);
        ++runFrames;
    }
    // The mark goes on after the append, so the strip never holds it.
    markBand(lastFrame, cv::Scalar(0, 0, 255), 2); // red, in BGR
    cv::Mat rgb;
    cv::cvtColor(lastFrame, rgb, cv::COLOR_BGR2RGB);
    img_preview->setImage(rgb);
}

// --- Saving ---

void MainWindow::OnSaveButtonPressed()
{
    if (l_renderImage->isEmpty()) {
        // Parented to a widget of its own, not to the window.
        auto* holder = new QWidget;
        auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Image is null!"),
                                    QMessageBox::Ok, holder);
        // The box is a child of holder, so deleting holder frees both.
        connect(box, &QDialog::finished, holder, &QObject::deleteLater);
        box->open();
        return;
    }
    chooseFileAndSave();
}

// True means that the save has started, not that the file is written; onSaveDone brings the
// result. False means that a save is already running, the strip is empty or the user cancelled.
bool MainWindow::chooseFileAndSave()
{
    if (saveRunning || l_renderImage->isEmpty())
        return false;
    QString selectedFilter = QLatin1String(stripFormats().front().filter);
    QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Save file"), QString(), stripFormatFilters(),
                                                &selectedFilter, QFileDialog::DontUseNativeDialog);
    if (name.isEmpty())
        return false;
    // The chosen filter decides the format, not the ending the user typed.
    const StripFormatInfo* format = stripFormatForFilter(selectedFilter);
    if (!format)
        format = &stripFormats().front();
    const QString extension = QLatin1String(format->extension);
    // The comparison heeds case: with the extension .png, a name strip.PNG becomes strip.PNG.png.
    if (!name.endsWith(extension, Qt::CaseSensitive)) {
        name += extension;
        // The dialog asked about the name it was given, not this one.
        if (QFileInfo::exists(name)) {
            QMessageBox replace(QMessageBox::Question, QStringLiteral("Save file"),
                                QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                    .arg(QDir::toNativeSeparators(name)),
                                QMessageBox::Yes | QMessageBox::No, this);
            replace.setTextFormat(Qt::PlainText);
            replace.setDefaultButton(QMessageBox::No);
            if (replace.exec() != QMessageBox::Yes)
                return false;
        }
    }
    // The image is taken after the dialogs, so bands that joined while they were open are written
    // too.
    startSave(l_renderImage->image(), name, format->format);
    return true;
}

void MainWindow::startSave(const cv::Mat& strip, const QString& path, StripFormat format)
{
    saveRunning = true;
    // Bands may join while the file is written. If the revision is 40 here and 42 at the end, 40
    // is recorded as saved and the strip still counts as unsaved.
    savingRevision = stripRevision;
    b_save->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    waitForSaveToFinish(); // the previous save's thread has reported; let it end
    // `strip` shares the strip's pixels; they are never rewritten, so bands may go on joining.
    saveThread = std::thread([link = guiLink, strip, path, format, this] {
        // The thread works on its own copies and merely passes `this` on to the report, which runs
        // on the window's thread.
        const QString error = writeStrip(strip, path, format);
        link->post([this, path, error] { onSaveDone(path, error); });
    });
}

// Blocks the window's thread until the file is written, and returns at once when no thread is left
// to join. It cannot deadlock with the save thread, which posts its report without waiting for it
// to run.
void MainWindow::waitForSaveToFinish()
{
    if (saveThread.joinable())
        saveThread.join();
}

void MainWindow::onSaveDone(const QString& path, const QString& error)
{
    saveRunning = false;
    QApplication::restoreOverrideCursor();
    b_save->setEnabled(!l_renderImage->isEmpty());
    // After a failure savedRevision stays as it was, so closing the window asks about the strip
    // again.
    if (error.isEmpty())
        savedRevision = savingRevision;
    else
        showError(QStringLiteral("Save file"),
                  QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), error));
    Q_EMIT saveFinished(path, error);
    if (closeAfterSave) {
        // Cleared whatever the result: after a failed save the window stays open, and a later save
        // must not close it unasked.
        closeAfterSave = false;
        if (error.isEmpty()) {
            // Without this, closeEvent would ask again if bands had joined during the save.
            closeConfirmed = true; // what the user asked to keep is on disk
            close();
        }
    }
}

// Clearing raises the revision too, so an empty strip has to be ruled out first.
bool MainWindow::stripNeedsSaving() const
{
    return !l_renderImage->isEmpty() && savedRevision != stripRevision;
}

// --- Closing: the strip is never lost without being asked ---

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A save under way counts as saved: the process ends once its file is written.
    if (closeConfirmed || saveRunning || !stripNeedsSaving()) {
        event->accept();
        return;
    }
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Varnel"),
                         QStringLiteral("The strip has not been saved."),
                         QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    question.setInformativeText(QStringLiteral("Do you want to save it before closing?"));
    question.setDefaultButton(QMessageBox::Save);
    switch (question.exec()) {
    case QMessageBox::Discard:
        event->accept();
        return;
    case QMessageBox::Save:
        // The window closes once the file is written; a cancelled dialog keeps it open.
        closeAfterSave = chooseFileAndSave();
        break;
    default:
        break;
    }
    // Save and Cancel both get here. After Save, onSaveDone calls close() again once the file is
    // written.
    event->ignore();
}

// --- Opening from outside: the command line and drops ---

namespace {
// Takes the first item of a drop and leaves the rest. Text or a remote address gives an empty
// string; whether a local file is a video is left to the probe.
QString droppedVideo(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return QString();
    const QList<QUrl> urls = mime->urls();
    return urls.isEmpty() || !urls.first().isLocalFile() ? QString() : urls.first().toLocalFile();
}
} // namespace

bool MainWindow::openFromOutside(const QString& path)
{
    if (mode != 0) {
        showError(QStringLiteral("Open file"),
                  QStringLiteral("Switch the method to From File to open %1.").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    const QUrl url(path);
    // A file: URL is turned into a path; a plain path such as /tmp/a.mp4 has no such scheme and is
    // passed on unchanged.
    return loadDataFromFileAndUpdateForm(url.isLocalFile() ? url.toLocalFile() : path);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // In camera mode nothing can be opened: the drop is refused and the cursor says so.
    if (mode == 0 && !droppedVideo(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QString path = droppedVideo(event->mimeData());
    if (mode != 0 || path.isEmpty()) {
        event->ignore();
        return;
    }
    // The drop is answered before the load, which runs an event loop of its own and can take
    // seconds.
    event->acceptProposedAction();
    loadDataFromFileAndUpdateForm(path);
}

// --- Zoom ---

void MainWindow::setUpZoom()
{
    struct ZoomAction {
        const char* name;
        const char* text;
        QList<QKeySequence> keys;
        std::function<void()> run;
    };
    // Zooming out divides by the same 1.25 that zooming in multiplies by, so one step undoes the
    // other. A scale of 0 asks zoomTo to fit.
    const QList<ZoomAction> zoomActions{
        {"a_zoom_in", "Zoom In", {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)}, [this] { zoomBy(1.25); }},
        {"a_zoom_out", "Zoom Out", {QKeySequence::ZoomOut}, [this] { zoomBy(1 / 1.25); }},
        {"a_zoom_actual", "Actual Size (100 %)", {QKeySequence(Qt::CTRL | Qt::Key_0)},
         [this] { zoomTo(1.0, scroll_image->viewport()->rect().center()); }},
        {"a_zoom_fit", "Fit to View", {QKeySequence(Qt::CTRL | Qt::Key_9)},
         [this] { zoomTo(0, scroll_image->viewport()->rect().center()); }},
    };
    for (const ZoomAction& zoomAction : zoomActions) {
        auto* action = new QAction(QString::fromLatin1(zoomAction.text), this);
        action->setObjectName(QLatin1String(zoomAction.name));
        action->setShortcuts(zoomAction.keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, zoomAction.run);
        // Added to the window for the shortcut and to the strip for its context menu, which
        // ActionsContextMenu builds from the widget's actions.
        addAction(action);
        l_renderImage->addAction(action);
    }
    l_renderImage->setContextMenuPolicy(Qt::ActionsContextMenu);
    scroll_image->viewport()->installEventFilter(this);
}

void MainWindow::setUpShortcuts()
{
    struct Shortcut {
        const char* name;
        const char* text;
        QKeySequence key;
        std::function<void()> run;
    };
    // Each does what its button does, and only when that button could be pressed.
    const auto press = [](QPushButton* button) {
        return [button] {
            // A button inside a hidden group is not visible either, so the method not in use does
            // not react to shortcuts.
            if (button->isVisible() && button->isEnabled())
                button->click();
        };
    };
    const QList<Shortcut> shortcuts{
        {"a_open", "Open File", QKeySequence::Open, press(b_open)},
        {"a_save", "Save", QKeySequence::Save, press(b_save)},
        {"a_close", "Close", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); }},
        {"a_start_stop", "Start / Stop", QKeySequence(Qt::CTRL | Qt::Key_R),
         [this, start = press(b_start), stop = press(b_stop)] {
             // An enabled Stop button marks a run, so the same keys start and stop.
             if (b_stop->isEnabled())
                 stop();
             else
                 start();
         }},
    };
    for (const Shortcut& shortcut : shortcuts) {
        auto* action = new QAction(QString::fromLatin1(shortcut.text), this);
        action->setObjectName(QLatin1String(shortcut.name));
        action->setShortcut(shortcut.key);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, shortcut.run);
        addAction(action);
    }
}

void MainWindow::zoomBy(double factor)
{
    zoomTo(l_renderImage->scale() * factor, scroll_image->viewport()->rect().center());
}

// Changes the scale while the strip point under `anchor`, given in viewport coordinates, stays in
// place. A scale of 0 or less switches to fitting.
void MainWindow::zoomTo(double scale, QPoint anchor)
{
    QScrollBar* horizontal = scroll_image->horizontalScrollBar();
    QScrollBar* vertical = scroll_image->verticalScrollBar();
    // Adding the scroll offset gives widget coordinates: an anchor at x 200 with the bar at 500 is
    // x 700. If doubling the zoom moves that point to 1400, the bar goes to 1400 - 200 = 1200. The
    // point must be read before the scale changes.
    const QPoint inWidget = anchor + QPoint(horizontal->value(), vertical->value());
    const QPointF stripPoint = l_renderImage->toStrip(inWidget);
    if (scale <= 0) {
        // The extent is set first, so that fitting starts with the view's present room.
        l_renderImage->setFitExtent(fitExtent());
        l_renderImage->setFitting(true);
    } else {
        l_renderImage->setZoom(scale);
    }
    // Let the scroll area take the view's new size now, then put the same strip point back under the anchor.
    QCoreApplication::sendPostedEvents(scroll_image, QEvent::LayoutRequest);
    const QPointF moved = l_renderImage->toWidget(stripPoint) - QPointF(anchor);
    // A bar clamps values to its range, so without the layout pass above a larger strip would be
    // held to the old limits.
    horizontal->setValue(qRound(moved.x()));
    vertical->setValue(qRound(moved.y()));
    updateTitle();
}

// Shortens the file name anew when its label is resized, zooms on Ctrl+wheel and keeps a fitted
// strip fitted. Resize events are passed on, since the widgets still need them.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == l_filename && event->type() == QEvent::Resize)
        elideFileName();
    if (watched == scroll_image->viewport()) {
        if (event->type() == QEvent::Wheel) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            if (wheel->modifiers() & Qt::ControlModifier) {
                // A usual wheel notch is 120 units, so one notch up zooms by 1.25 and two by
                // 1.5625. Smaller movements give a matching part of a step.
                const double steps = wheel->angleDelta().y() / 120.0;
                if (steps != 0)
                    zoomTo(l_renderImage->scale() * std::pow(1.25, steps), wheel->position().toPoint());
                // Swallowed even when there is no vertical movement, so that the view does not
                // scroll while Ctrl is held.
                return true;
            }
        } else if (event->type() == QEvent::Resize && l_renderImage->isFitting()) {
            l_renderImage->setFitExtent(fitExtent());
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
