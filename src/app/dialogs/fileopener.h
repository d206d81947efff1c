#pragma once

#include "controllers/backgroundtask.h"
#include "source/videoprobe.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QFileDialog;
class QMimeData;
class QWidget;

// Opening files off the GUI thread, as opening can take seconds (a huge frame, a slow disk): one
// probe per open, each joined once it has reported, with a busy cursor meanwhile. A later open or
// cancel() makes an earlier one moot.
class FileOpener : public QObject {
    Q_OBJECT
public:
    explicit FileOpener(QObject* parent = nullptr);
    // Joins every probe still running.
    ~FileOpener() override;

    void open(const QString& path);
    void cancel();
    bool isOpening() const { return opening; }

    // Asks for a video, or with the "Folder of Images" choice a folder whose images are the frames;
    // empty when nothing was chosen.
    static QString choose(QWidget* parent);
    // Lets files be dropped on `window` while `allowed` says so; dropped() tells each.
    void acceptDropsOn(QWidget* window, std::function<bool()> allowed);
    // The local file a drop carries; empty when none.
    static QString droppedPath(const QMimeData* mime);

Q_SIGNALS:
    // The latest open has read the file (or found it unreadable: see VideoProbe).
    void probed(const QString& path, const VideoProbe& probe);
    // An open was made moot by a later one or by cancel().
    void superseded(const QString& path);
    void dropped(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The Open dialog as wide as its columns need, within `parent`'s screen.
    static void showSizesInFull(QFileDialog& dialog, QWidget* parent);
    void onProbed(const QString& path, int generation, const VideoProbe& probe);
    void stopWaiting();

    QWidget* dropTarget = nullptr;
    std::function<bool()> dropsAllowed;
    int generation = 0; // of the latest open
    bool opening = false;
    BackgroundTask probes; // last: joined first
};
