/*
 * Fills the handlers with small lambdas that forward each menu entry to the object doing the work,
 * then hands them to a new StripActions. The lambdas copy the pointers out of the parts, which
 * need not outlive the call, but the objects pointed to must outlive the actions.
 */
#include "form/stripmenu.h"

#include "controllers/stripsaving.h"
#include "controllers/timezero.h"
#include "controllers/videomaking.h"
#include "form/filerun.h"
#include "form/sliceform.h"
#include "form/stripactions.h"
#include "form/stripchoices.h"

StripActions* StripMenu::build(const Parts& parts)
{
    StripActions::Handlers handlers;
    StripSaving* saving = parts.saving;
    StripChoices* chosen = parts.chosen;
    FileRun* fileRun = parts.fileRun;
    const std::function<bool()> fileMethod = parts.fileMethod;
    handlers.saveTimes = [saving] { saving->saveTimesAs(); };
    handlers.saveWithTimeScale = [saving] { saving->saveAs(true); };
    handlers.memoryLimit = [chosen] { chosen->chooseMemoryLimit(); };
    handlers.camera = [chosen] { chosen->chooseCamera(); };
    handlers.rollingPieces = [chosen] { chosen->chooseRollingPieces(); };
    // The extent is asked for when the entry is used, so the slit is limited by the file chosen at
    // that moment.
    handlers.slit = [chosen, form = parts.sliceForm] { chosen->chooseSlit(form->extent(SourceMode::File)); };
    handlers.range = [chosen] { chosen->chooseRange(); };
    handlers.fileMethod = fileMethod;
    handlers.makeVideo = [fileRun] { fileRun->makeVideo(); };
    handlers.stopVideo = [fileRun] { fileRun->video().stop(); };
    // The method is checked first, so the file run is not asked at all under another method.
    handlers.canMakeVideo = [fileRun, fileMethod] { return fileMethod() && fileRun->canMakeVideo(); };
    handlers.makingVideo = [fileRun] { return fileRun->video().isRunning(); };
    handlers.setTimeZero = [fileRun](const BandOrigin& marker) { fileRun->timeZero().setAt(marker); };
    // A cancelled dialog gives no search and leaves the time zero as it was.
    handlers.zeroAtStartSignal = [fileRun, chosen] {
        if (const std::optional<SignalSearch> search = chosen->chooseSignalSearch())
            fileRun->timeZero().findStartSignal(*search);
    };
    handlers.canFindStartSignal = [fileRun, fileMethod] { return fileMethod() && fileRun->canFindStartSignal(); };
    return new StripActions(parts.window, parts.view, parts.scrollArea, parts.strip, std::move(handlers),
                            parts.sliceForm->band().kind);
}
