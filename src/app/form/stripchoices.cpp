/*
 * Runs one modal dialog per choice, seeded with the value held here, and takes the answer over
 * only when the dialog is accepted. Camera and rolling pieces are loaded from storage at
 * construction and stored again on acceptance, while slit, range and the last video settings live
 * only as long as this object. The memory limit is held by the document rather than here. Rolling
 * pieces and snapshots reach the document only when an apply method is called, so a changed choice
 * has no effect on it before that.
 */
#include "form/stripchoices.h"

#include "controllers/stripdocument.h"
#include "dialogs/cameradialog.h"
#include "dialogs/memorylimitdialog.h"
#include "dialogs/rangedialog.h"
#include "dialogs/rollingpiecesdialog.h"
#include "dialogs/slitdialog.h"
#include "dialogs/startsignaldialog.h"
#include "dialogs/videodialog.h"
#include "output/stripwriter.h"
#include "video/slitvideojob.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>

StripChoices::StripChoices(QWidget* window, StripDocument* document)
    : QObject(window), window(window), document(document), listCameras([] { return listCameraDevices(); }),
      chosenCamera(CameraChoice::stored()), rolling(RollingPieces::stored())
{
    // Zero or less counts as no stored limit, and the document then keeps the budget it already
    // has.
    if (const long long savedLimit = MemoryLimitDialog::storedBytes(); savedLimit > 0)
        document->setMemoryBudget(savedLimit);
}

void StripChoices::chooseSlit(int extent)
{
    SlitDialog dialog(chosenSlit, extent, window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    chosenSlit = dialog.chosen();
    Q_EMIT slitChosen();
}

void StripChoices::chooseRange()
{
    RangeDialog dialog(chosenRange, window);
    if (dialog.exec() == QDialog::Accepted)
        chosenRange = dialog.chosen();
}

void StripChoices::chooseCamera()
{
    // The cameras are listed anew on each call, so one plugged in since the last time can appear.
    CameraDialog dialog(chosenCamera, listCameras(), window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    chosenCamera = dialog.chosen();
    // setCamera() does not store, so a camera set that way is kept for later sessions only once
    // this dialog is accepted.
    chosenCamera.store();
}

void StripChoices::chooseRollingPieces()
{
    RollingPiecesDialog dialog(rolling, window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    rolling = dialog.chosen();
    rolling.store();
    Q_EMIT rollingPiecesChosen();
}

void StripChoices::chooseMemoryLimit()
{
    MemoryLimitDialog dialog(document->strip().memoryBudget(), window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    document->setMemoryBudget(dialog.chosenBytes());
    MemoryLimitDialog::store(dialog.chosenBytes());
}

std::optional<StripChoices::VideoChoice> StripChoices::chooseVideo(const QString& path)
{
    const QFileInfo file(path);
    // Only the last suffix is dropped for the proposed name: /v/heat.one.mp4 proposes /v/heat.one.
    VideoDialog dialog(file.dir().filePath(file.completeBaseName()), lastVideo, window);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Remembered before the question below, so answering No still keeps the settings for the next
    // try.
    lastVideo = dialog.settings();
    const QString output = dialog.output();
    if (QFileInfo::exists(output) &&
        QMessageBox::question(window, QStringLiteral("Make Video"),
                              QStringLiteral("%1 already exists. Replace it?").arg(QDir::toNativeSeparators(output))) !=
            QMessageBox::Yes)
        return std::nullopt;
    VideoChoice chosen{output, dialog.settings()};
    // The smaller of the two budgets wins: a strip limit of 300 MB against a job default of 500 MB
    // gives the video 300 MB.
    chosen.settings.memoryBudget = std::min(document->strip().memoryBudget(), SlitVideoJob::defaultMemoryBudget());
    return chosen;
}

std::optional<SignalSearch> StripChoices::chooseSignalSearch()
{
    StartSignalDialog dialog(signalFrom, signalTo, window);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    signalFrom = dialog.fromText();
    signalTo = dialog.toText();
    return dialog.search();
}

void StripChoices::applyRollingPieces()
{
    const std::optional<StripFormat> format = stripFormatForPath(rolling.output);
    // An empty path stands for no rolling pieces, whether they are switched off or the name has no
    // known format. Png only fills the argument in that second case.
    document->setRollingPieces(rolling.enabled && format ? rolling.output : QString(), format.value_or(StripFormat::Png),
                               rolling.seconds());
    applySnapshots();
}

void StripChoices::applySnapshots()
{
    const std::optional<StripFormat> format = stripFormatForPath(rolling.snapshotOutput);
    // Passing nothing also clears snapshot settings the document was given earlier.
    if (!rolling.snapshots || !format) {
        document->setSnapshots(std::nullopt);
        return;
    }
    SnapshotSettings snapshot;
    snapshot.path = rolling.snapshotOutput;
    snapshot.format = *format;
    snapshot.everySeconds = rolling.snapshotSeconds();
    document->setSnapshots(snapshot);
}
