/*
 * Creates the window's keyboard actions and the strip's right-click menu out of one set of
 * QActions, and passes what is chosen to the handlers or emits it as a signal. Actions made by
 * addMenuAction belong to both the window, where their keys work, and the view, whose action list
 * is the menu. An entry may carry a condition on a point of the strip: showMenu uses it to grey
 * the entry out, and the wrapped handler asks it again on triggering. menuPoint holds the clicked
 * point while the menu is open.
 */
#include "form/stripactions.h"

#include "band/bandcut.h"
#include "controllers/stripdocument.h"
#include "view/stripimagewidget.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>

StripActions::StripActions(QMainWindow* window, StripImageWidget* view, QAbstractScrollArea* scrollArea,
                           const StripDocument* document, Handlers handlers, BandKind band)
    : QObject(window), window(window), view(view), scrollArea(scrollArea), document(document),
      handlers(std::move(handlers))
{
    // The order of these calls is the order of the menu, because showMenu lists the view's actions
    // as they were added.
    addZoom(scrollArea);
    addSeparator();
    addTimeActions();
    addSeparator();
    addDialogs();
    addSeparator();
    addBandMenu(band);
    // Bands as thick as the subject moved: a fixed camera as a line-scan camera.
    QAction* speed = addMenuAction("a_speed_correction", QStringLiteral("Speed Correction"), {});
    // It has no handler, so its state goes out through toggled, which also fires when code changes
    // it.
    speed->setCheckable(true);
    connect(speed, &QAction::toggled, this, &StripActions::speedCorrectionChosen);
    // A file's conversion: which slit, and which of its frames.
    const auto fileMethod = [this](QPoint) { return this->handlers.fileMethod(); };
    // this-> matters here: the constructor's parameter of the same name has been moved from, and
    // only the member still holds the functions.
    addMenuAction("a_slit", QStringLiteral("Slit\u2026"), this->handlers.slit, {QKeySequence(Qt::CTRL | Qt::Key_L)}, fileMethod);
    addMenuAction("a_range", QStringLiteral("Range\u2026"), this->handlers.range, {QKeySequence(Qt::CTRL | Qt::Key_G)},
                  fileMethod);
    addSeparator();
    addMenuAction("a_make_video", QStringLiteral("Make Video\u2026"), this->handlers.makeVideo,
                  {QKeySequence(Qt::CTRL | Qt::Key_M)}, [this](QPoint) { return this->handlers.canMakeVideo(); });
    addMenuAction("a_stop_video", QStringLiteral("Stop Making Video"), this->handlers.stopVideo, {},
                  [this](QPoint) { return this->handlers.makingVideo(); });
    // With this policy the view emits a signal with the point instead of opening a menu itself.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &StripActions::showMenu);
    // From the keyboard, the menu opens over the middle of the strip in view.
    addWindowAction("a_strip_menu", QStringLiteral("Strip Menu"),
                    {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)},
                    [this] { showMenu(pointInView()); });
}

// The middle of the visible part in the view's own coordinates. With a viewport 800 wide, scrolled
// 1000 to the right, the centre at x 399 becomes 1399. mapFrom needs the viewport to be an
// ancestor of the view, so the view must already sit in the scroll area.
QPoint StripActions::pointInView() const
{
    return view->mapFrom(scrollArea->viewport(), scrollArea->viewport()->rect().center());
}

void StripActions::addZoom(QAbstractScrollArea* scrollArea)
{
    // Worked out when the action runs, so a window resized since then still zooms about its
    // middle.
    const auto centre = [scrollArea] { return scrollArea->viewport()->rect().center(); };
    StripImageWidget* strip = view;
    // The two steps undo each other: 100 % goes to 125 %, and 125 % times 0.8 is 100 % again.
    addMenuAction("a_zoom_in", QStringLiteral("Zoom In"), [strip] { strip->zoomBy(1.25); },
                  {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    addMenuAction("a_zoom_out", QStringLiteral("Zoom Out"), [strip] { strip->zoomBy(1 / 1.25); }, {QKeySequence::ZoomOut});
    addMenuAction("a_zoom_actual", QStringLiteral("Actual Size (100 %)"), [strip, centre] { strip->zoomTo(1.0, centre()); },
                  {QKeySequence(Qt::CTRL | Qt::Key_0)});
    // A factor of 0 asks for fitting instead of a fixed scale.
    addMenuAction("a_zoom_fit", QStringLiteral("Fit to View"), [strip, centre] { strip->zoomTo(0, centre()); },
                  {QKeySequence(Qt::CTRL | Qt::Key_9)});
}

void StripActions::addTimeActions()
{
    // Time on the strip: what is under the pointer, the markers, and the times written out.
    addMenuAction("a_copy_time", QStringLiteral("Copy Time"), [this] {
        // From the menu this is the point that was clicked; without a menu open it is the middle
        // of the strip in view.
        const QString time = view->timeAt(menuPoint.value_or(pointInView()));
        if (!time.isEmpty())
            QGuiApplication::clipboard()->setText(time);
    }, {}, [this](QPoint at) { return !view->timeAt(at).isEmpty(); });
    addMenuAction("a_clear_markers", QStringLiteral("Clear Markers"), [this] { view->clearMarkers(); });
    // Asked without regard to the point: both entries need a strip that has times and is not being
    // saved.
    const auto hasTimes = [this](QPoint) { return !document->times().isEmpty() && !document->isSaving(); };
    addMenuAction("a_save_times", QStringLiteral("Save Times\u2026"), handlers.saveTimes,
                  {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T)}, hasTimes);
    addMenuAction("a_save_with_scale", QStringLiteral("Save with Time Scale\u2026"), handlers.saveWithTimeScale, {}, hasTimes);
    // A zero is a moment of a file: a marker on a band with a file's time; from the keyboard, the
    // marker nearest the middle of the strip in view.
    addMenuAction("a_set_time_zero", QStringLiteral("Set Time Zero"), [this] {
        // The marker is looked up again, at the same point the condition below was asked about,
        // because a condition passes on only yes or no.
        if (const std::optional<BandOrigin> marker = view->markerNear(menuPoint.value_or(pointInView())))
            handlers.setTimeZero(*marker);
    }, {QKeySequence(Qt::CTRL | Qt::Key_T)}, [this](QPoint at) {
        const std::optional<BandOrigin> marker = view->markerNear(at);
        // A marker with `clock` set does not qualify, nor one with negative seconds; a time of
        // exactly 0 does.
        return marker && !marker->clock && marker->seconds >= 0;
    });
    addMenuAction("a_time_zero_at_start_signal", QStringLiteral("Time Zero at Start Signal"), handlers.zeroAtStartSignal, {},
                  [this](QPoint) { return handlers.canFindStartSignal(); });
}

void StripActions::addDialogs()
{
    addMenuAction("a_memory_limit", QStringLiteral("Memory Limit\u2026"), handlers.memoryLimit);
    addMenuAction("a_camera", QStringLiteral("Camera\u2026"), handlers.camera);
    addMenuAction("a_rolling_pieces", QStringLiteral("Rolling Pieces\u2026"), handlers.rollingPieces,
                  {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)});
}

void StripActions::addBandMenu(BandKind band)
{
    // What each frame gives the strip, from the next band on, as Position and Width do.
    auto* bandMenu = new QMenu(QStringLiteral("Band"), window);
    bandMenu->menuAction()->setObjectName(QStringLiteral("a_band"));
    // An action group is exclusive by default, so choosing one kind unchecks the other.
    auto* bandKinds = new QActionGroup(this);
    for (const BandMode& mode : bandModes()) {
        QAction* choice = bandMenu->addAction(QLatin1String(mode.menuText));
        choice->setObjectName(QLatin1String(mode.actionName));
        choice->setCheckable(true);
        choice->setChecked(mode.kind == band);
        bandKinds->addAction(choice);
        // triggered fires for the user's choice but not for setChecked, so the initial check above
        // announces nothing. The kind is copied into the lambda, since `mode` ends with each turn
        // of the loop.
        connect(choice, &QAction::triggered, this, [this, kind = mode.kind] { Q_EMIT bandChosen(kind); });
    }
    view->addAction(bandMenu->menuAction());
}

void StripActions::addSeparator()
{
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    view->addAction(separator);
}

void StripActions::showMenu(const QPoint& at)
{
    // Set before the menu opens and cleared only after it closes: exec returns after the chosen
    // action has run, and that action reads the point.
    menuPoint = at;
    // Conditions are asked for the clicked point, so Copy Time can be grey in one place and
    // available in another.
    for (const auto& [entry, available] : guarded)
        entry->setEnabled(available(at));
    QMenu::exec(view->actions(), view->mapToGlobal(at), nullptr, view);
    // Their keys work outside the menu, where each asks again whether it applies.
    for (const auto& [entry, available] : guarded)
        entry->setEnabled(true);
    menuPoint.reset();
}

void StripActions::addButtonKeys(const Buttons& buttons)
{
    // Each does what its button does, and only when that button could be pressed.
    const auto press = [](QPushButton* button) {
        return [button] {
            // Checked at each key press. isVisible is also false when a parent is hidden, so a
            // button in a hidden box cannot be pressed by its key.
            if (button->isVisible() && button->isEnabled())
                button->click();
        };
    };
    addWindowAction("a_open", QStringLiteral("Open File"), {QKeySequence::Open}, press(buttons.open));
    addWindowAction("a_save", QStringLiteral("Save"), {QKeySequence::Save}, press(buttons.save));
    // Goes through the window's closeEvent, so it can be refused like any other close.
    addWindowAction("a_close", QStringLiteral("Close"), {QKeySequence(Qt::CTRL | Qt::Key_Q)}, [this] { window->close(); });
    // One key for two buttons: an enabled Stop means there is something to stop, otherwise Start
    // is tried under its own check. The button pointers are copied into the lambda, so the Buttons
    // passed in may be a temporary.
    addWindowAction("a_start_stop", QStringLiteral("Start / Stop"), {QKeySequence(Qt::CTRL | Qt::Key_R)},
                    [stop = buttons.stop, start = press(buttons.start), pressStop = press(buttons.stop)] {
                        if (stop->isEnabled())
                            pressStop();
                        else
                            start();
                    });
}

QAction* StripActions::addWindowAction(const char* name, const QString& text, const QList<QKeySequence>& keys,
                                       const std::function<void()>& run)
{
    auto* created = new QAction(text, window);
    created->setObjectName(QLatin1String(name));
    created->setShortcuts(keys);
    // The keys work wherever the focus is within the window, and adding the action to the window
    // below is what makes them live without a menu on screen.
    created->setShortcutContext(Qt::WindowShortcut);
    if (run) // a checkable action is read through its signal, and has no handler of its own
        connect(created, &QAction::triggered, this, run);
    window->addAction(created);
    return created;
}

// Wraps the handler so that the condition is asked at the moment of triggering, which covers the
// keys, whose actions stay enabled outside the menu. Without a condition the handler runs as
// given, and without a handler the condition only greys the entry out.
QAction* StripActions::addMenuAction(const char* name, const QString& text, const std::function<void()>& run,
                                     const QList<QKeySequence>& keys, const std::function<bool(QPoint)>& available)
{
    std::function<void()> guardedRun = run;
    if (run && available)
        guardedRun = [this, run, available] {
            if (available(menuPoint.value_or(pointInView())))
                run();
        };
    QAction* created = addWindowAction(name, text, keys, guardedRun);
    created->setShortcutVisibleInContextMenu(true);
    view->addAction(created);
    // Only entries with a condition are listed, so showMenu leaves the enabled state of the others
    // alone.
    if (available)
        guarded.emplace_back(created, available);
    return created;
}
