/*
 * Holds the slit, range, camera and rolling-piece choices and opens the dialogs that change them.
 * A cancelled dialog leaves its choice as it was. Camera, pieces and memory limit are also stored
 * and read back by the constructor, while slit and range last as long as this object.
 */
#include "stripchoices.h"

#include "cameradialog.h"
#include "memorylimitdialog.h"
#include "rangedialog.h"
#include "rollingpiecesdialog.h"
#include "slitdialog.h"
#include "stripdocument.h"
#include "stripwriter.h"

StripChoices::StripChoices(QWidget* window, StripDocument* document)
    : QObject(window), window(window), document(document), listCameras([] { return listCameraDevices(); }),
      chosenCamera(CameraChoice::stored()), rolling(RollingPieces::stored())
{
    // With zero or less stored, the document keeps the budget it came with.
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
    CameraDialog dialog(chosenCamera, listCameras(), window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    chosenCamera = dialog.chosen();
    chosenCamera.store();
}

void StripChoices::chooseRollingPieces()
{
    RollingPiecesDialog dialog(rolling, window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    rolling = dialog.chosen();
    rolling.store();
    // Only announced: the document learns of the choice when applyRollingPieces is called.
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

void StripChoices::applyRollingPieces()
{
    const std::optional<StripFormat> format = stripFormatForPath(rolling.output);
    // A name with no known format switches pieces off just as the unticked box does: the output
    // becomes empty, so the document counts no bands, and Png merely fills the argument.
    document->setRollingPieces(rolling.enabled && format ? rolling.output : QString(), format.value_or(StripFormat::Png),
                               rolling.seconds());
}
