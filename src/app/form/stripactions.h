#pragma once

#include "band/slicesettings.h"
#include "time/bandtimes.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPoint>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAbstractScrollArea;
class QAction;
class QMainWindow;
class QPushButton;
class StripDocument;
class StripImageWidget;

// The window's actions: keys for the form's buttons, zoom, and the strip's right-click menu
// (time on the strip, the dialogs, the band). Each action has its object name and is also a
// window shortcut where it has keys.
class StripActions : public QObject {
    Q_OBJECT
public:
    // What the menu's entries open or do; the window's to provide.
    struct Handlers {
        std::function<void()> saveTimes;
        std::function<void()> saveWithTimeScale;
        std::function<void()> memoryLimit;
        std::function<void()> camera;
        std::function<void()> rollingPieces;
        std::function<void()> slit;
        std::function<void()> range;
        // A slit-scan video of the open file, in the background, and its end.
        std::function<void()> makeVideo;
        std::function<void()> stopVideo;
        std::function<bool()> canMakeVideo;
        std::function<bool()> makingVideo;
        // Race time: from the time of a marker, or from the start signal in the file's sound.
        std::function<void(const BandOrigin& marker)> setTimeZero;
        std::function<void()> zeroAtStartSignal;
        std::function<bool()> canFindStartSignal;
        // The slit and range are a file's: offered only while the method is From File.
        std::function<bool()> fileMethod;
    };
    // The buttons a key presses, only when the button could be pressed.
    struct Buttons {
        QPushButton* open;
        QPushButton* save;
        QPushButton* start;
        QPushButton* stop;
    };

    StripActions(QMainWindow* window, StripImageWidget* view, QAbstractScrollArea* scrollArea,
                 const StripDocument* document, Handlers handlers, BandKind band);
    void addButtonKeys(const Buttons& buttons);

Q_SIGNALS:
    // A band mode was chosen in the Band menu.
    void bandChosen(BandKind kind);
    // Speed Correction was turned on or off.
    void speedCorrectionChosen(bool on);

private:
    void addZoom(QAbstractScrollArea* scrollArea);
    void addTimeActions();
    void addDialogs();
    void addBandMenu(BandKind band);
    void addSeparator();
    void showMenu(const QPoint& at);
    QAction* addWindowAction(const char* name, const QString& text, const QList<QKeySequence>& keys,
                             const std::function<void()>& run);
    // An entry of the strip's right-click menu. `available`, when given, says whether it applies
    // at a point of the view: the menu shows it greyed out where not, and its keys do nothing.
    QAction* addMenuAction(const char* name, const QString& text, const std::function<void()>& run,
                           const QList<QKeySequence>& keys = {}, const std::function<bool(QPoint)>& available = {});
    // The middle of the strip in view: where the keyboard's menu and keys act.
    QPoint pointInView() const;

    QMainWindow* window;
    StripImageWidget* view;
    QAbstractScrollArea* scrollArea;
    const StripDocument* document;
    Handlers handlers;
    std::optional<QPoint> menuPoint; // where the strip's menu was asked for, while it is open
    std::vector<std::pair<QAction*, std::function<bool(QPoint)>>> guarded; // entries that apply only at times
};
