#pragma once

#include <functional>

class FileRun;
class QMainWindow;
class QAbstractScrollArea;
class SliceForm;
class StripActions;
class StripChoices;
class StripDocument;
class StripImageWidget;
class StripSaving;

// Builds the strip's right-click menu and the window's keys over what each entry opens or does:
// the saving, the dialogs the choices keep, the chosen file's videos and time zero.
class StripMenu {
public:
    struct Parts {
        QMainWindow* window;
        StripImageWidget* view;
        QAbstractScrollArea* scrollArea;
        StripDocument* strip;
        StripSaving* saving;
        StripChoices* chosen;
        const SliceForm* sliceForm;
        FileRun* fileRun;
        // The method is From File: the slit, the range, videos and time zero are a file's.
        std::function<bool()> fileMethod;
    };
    // The actions, owned by the window.
    static StripActions* build(const Parts& parts);
};
