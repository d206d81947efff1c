/*
 * Gets a file path from a dialog or a drop, and probes a path on a background thread. choose() and
 * the drop filter only deliver a path; the caller passes it to open(). Every open() and cancel()
 * raises `generation`, and a probe that comes back with an older number is reported as superseded,
 * not probed. `opening` records whether this object holds a busy cursor, so that it is pushed and
 * popped once.
 */
#include "dialogs/fileopener.h"

#include "controllers/settings.h"
#include "source/imagesequence.h"

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QScreen>
#include <QTreeView>
#include <QUrl>

namespace {
const char* const videoFilter = "Video Files (*.avi *.mkv *.mov *.mp4 *.wmv *.webm *.ts *.mts *.m2ts *.m4v *.mpg "
                                "*.mpeg *.3gp *.ogv *.flv)";
const char* const allFilesFilter = "All files (*)";
} // namespace

FileOpener::FileOpener(QObject* parent) : QObject(parent), probes(this) {}

FileOpener::~FileOpener()
{
    // The cursor override belongs to the application and would outlast this object if a probe were
    // still awaited.
    stopWaiting();
}

void FileOpener::open(const QString& path)
{
    // The probe carries its number along. If file A is opened as 5 and B as 6, A's result finds 5
    // against 6 and is superseded, while the cursor stays busy for B.
    const int current = ++generation;
    // Overrides stack up, so a second open() during a probe must not push another: stopWaiting()
    // pops just one.
    if (!opening)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    opening = true;
    probes.start([this, path, current](const std::atomic<bool>&) -> BackgroundTask::Ending {
        // Held by a shared pointer, so copying the ending copies a pointer and not the probe's
        // contents.
        auto probe = std::make_shared<const VideoProbe>(probeVideo(path));
        return [this, path, current, probe] { onProbed(path, current, *probe); };
    });
}

void FileOpener::cancel()
{
    // The running probe is not interrupted, as its function ignores the stop flag; the raised
    // number makes its result count as superseded.
    ++generation;
    stopWaiting();
}

void FileOpener::stopWaiting()
{
    if (opening) {
        opening = false;
        QApplication::restoreOverrideCursor();
    }
}

void FileOpener::onProbed(const QString& path, int probeGeneration, const VideoProbe& probe)
{
    if (probeGeneration != generation) {
        Q_EMIT superseded(path); // another file, or nothing, was asked for meanwhile
        return;
    }
    stopWaiting();
    Q_EMIT probed(path, probe);
}

QString FileOpener::choose(QWidget* parent)
{
    QFileDialog dialog(parent, QStringLiteral("Open file"));
    // Qt's own dialog is needed: showSizesInFull() looks for the tree view and file model inside
    // it, which a native dialog does not have.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QString folderChoice = QStringLiteral("Folder of Images (%1)").arg(ImageSequence::kindNames(QStringLiteral(", ")));
    dialog.setNameFilters({QLatin1String(videoFilter), QLatin1String(allFilesFilter), folderChoice});
    // A folder can be accepted only in Directory mode and a file only in ExistingFile mode, so the
    // mode follows the filter.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, folderChoice](const QString& filter) {
        dialog.setFileMode(filter == folderChoice ? QFileDialog::Directory : QFileDialog::ExistingFile);
    });
    // Comes before restoreGeometry(), so a remembered size wins. With none kept, the restore fails
    // and the size set here remains.
    showSizesInFull(dialog, parent);
    Settings kept;
    dialog.restoreGeometry(kept.read(Settings::Kept::OpenDialogGeometry).toByteArray());
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    // Kept after a cancelled dialog too.
    kept.write(Settings::Kept::OpenDialogGeometry, dialog.saveGeometry());
    return chosen ? dialog.selectedFiles().constFirst() : QString();
}

void FileOpener::showSizesInFull(QFileDialog& dialog, QWidget* parent)
{
    // Wide enough for a long name beside its size, type and date, as a file manager shows them.
    dialog.setViewMode(QFileDialog::Detail);
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // At most nine tenths of the screen: with 1000 by 600 available, room is 900 by 540, and the
    // wanted 960 by 600 is cut to that.
    const QSize room = screen ? screen->availableGeometry().size() * 9 / 10 : QSize(960, 600);
    const QSize wanted = QSize(960, 600).expandedTo(dialog.sizeHint()).boundedTo(room);
    dialog.resize(wanted);
    // Each listed folder's size, type and date columns as wide as what they hold.
    auto* details = dialog.findChild<QTreeView*>();
    auto* files = dialog.findChild<QFileSystemModel*>();
    if (!details || !files)
        return;
    // The model loads folders in the background, so the widths can be fitted only once a folder's
    // rows are there. Column 0, the name, is left alone.
    connect(files, &QFileSystemModel::directoryLoaded, details, [details] {
        for (int column = 1; column < details->header()->count(); ++column)
            details->resizeColumnToContents(column);
    });
}

void FileOpener::acceptDropsOn(QWidget* window, std::function<bool()> allowed)
{
    dropTarget = window;
    // Asked again at each drag entry and each drop, so the answer may change in between. It must
    // hold a callable, since calling an empty function throws.
    dropsAllowed = std::move(allowed);
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

bool FileOpener::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees all of the window's events; those other than a drag's entry or a drop go on
    // untouched. The handled ones return true, which keeps them from the window.
    if (watched != dropTarget || (event->type() != QEvent::DragEnter && event->type() != QEvent::Drop))
        return QObject::eventFilter(watched, event);
    auto* drop = static_cast<QDropEvent*>(event); // a drag's entry is a QDropEvent too
    const QString path = droppedPath(drop->mimeData());
    if (path.isEmpty() || !dropsAllowed()) {
        drop->ignore(); // refused, and the cursor says so
        return true;
    }
    drop->acceptProposedAction();
    if (event->type() == QEvent::Drop)
        Q_EMIT dropped(path);
    return true;
}

QString FileOpener::droppedPath(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return QString();
    const QList<QUrl> urls = mime->urls();
    // Only the first address counts when several files are dropped, and one that is not a local
    // file, such as a web link, gives an empty path, which the filter refuses.
    return urls.isEmpty() || !urls.first().isLocalFile() ? QString() : urls.first().toLocalFile();
}
