/*
 * Leads the user from a save command to a file on disk: it asks for a name and format, hands the
 * writing to the document and waits for saveFinished. Each started save pushes one busy cursor,
 * which onSaved() pops, so the two must stay paired. Closing takes two steps: mayClose() refuses
 * while the file is being written and sets closeAfterSave, then onSaved() sets closeConfirmed and
 * emits closeNow(), after which mayClose() agrees.
 */
#include "controllers/stripsaving.h"

#include "controllers/stripdocument.h"
#include "dialogs/notice.h"
#include "output/stripwriter.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

StripSaving::StripSaving(QWidget* window, StripDocument* document) : QObject(window), window(window), document(document)
{
    // Saves of the band times end through this signal as well, so onSaved() serves both kinds.
    connect(document, &StripDocument::saveFinished, this, &StripSaving::onSaved);
}

bool StripSaving::save()
{
    if (document->isEmpty()) {
        // Parented to a widget of its own, not to the window.
        auto* holder = new QWidget;
        // open() returns at once, so the box must outlive this call. It lives on the heap under
        // its holder, and deleting the holder when the box finishes deletes both.
        auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Image is null!"),
                                    QMessageBox::Ok, holder);
        connect(box, &QDialog::finished, holder, &QObject::deleteLater);
        box->open();
        return false;
    }
    return saveAs();
}

bool StripSaving::saveAs(bool withTimeScale)
{
    if (document->isSaving() || document->isEmpty())
        return false;
    // Goes in as the filter to preselect and comes back as the one the user left selected; the
    // format is taken from it, not from the name typed.
    QString selectedFilter = QLatin1String(stripFormats().front().filter);
    QString name = QFileDialog::getSaveFileName(window, QStringLiteral("Save file"), QString(), stripFormatFilters(),
                                                &selectedFilter, QFileDialog::DontUseNativeDialog);
    if (name.isEmpty())
        return false;
    const StripFormatInfo* format = stripFormatForFilter(selectedFilter);
    if (!format)
        format = &stripFormats().front();
    // Must follow the choice of format, since the extension may change the name and so the file
    // that would be overwritten.
    if (!confirmExtendedName(name, QLatin1String(format->extension())))
        return false;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    document->save(name, format->format, withTimeScale);
    Q_EMIT started();
    return true;
}

bool StripSaving::confirmExtendedName(QString& name, const QString& extension)
{
    // The comparison minds case: for the extension .png, "run.png" passes as it is, while
    // "run.PNG" becomes "run.PNG.png". An unchanged name needs no question here because the file
    // dialog has already asked about it.
    if (name.endsWith(extension, Qt::CaseSensitive))
        return true;
    name += extension;
    if (!QFileInfo::exists(name))
        return true;
    QMessageBox replace(QMessageBox::Question, QStringLiteral("Save file"),
                        QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QDir::toNativeSeparators(name)),
                        QMessageBox::Yes | QMessageBox::No, window);
    // The message holds a file name; as plain text, characters such as < and & in it are shown and
    // not read as markup.
    replace.setTextFormat(Qt::PlainText);
    replace.setDefaultButton(QMessageBox::No);
    return replace.exec() == QMessageBox::Yes;
}

bool StripSaving::saveTimesAs()
{
    if (document->isSaving() || document->times().isEmpty())
        return false;
    QString name = QFileDialog::getSaveFileName(window, QStringLiteral("Save Times"), QString(),
                                                QStringLiteral("CSV (*.csv)"), nullptr, QFileDialog::DontUseNativeDialog);
    if (name.isEmpty())
        return false;
    // Case is ignored here, unlike in confirmExtendedName(): "run.CSV" stays and "run" becomes
    // "run.csv".
    if (!name.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        name += QLatin1String(".csv");
    QApplication::setOverrideCursor(Qt::BusyCursor);
    document->saveTimes(name);
    return true;
}

// Save answers true as soon as the writing has started, without waiting for its end. A cancelled
// file dialog makes saveAs() return false, which keeps the strip just as Cancel does.
bool StripSaving::mayLetGo(const QString& text, const QString& question)
{
    switch (askToSave(text, question)) {
    case QMessageBox::Discard:
        return true;
    case QMessageBox::Save:
        return saveAs();
    default:
        return false;
    }
}

bool StripSaving::mayClose()
{
    // A save under way counts as saved: the process ends once its file is written.
    if (closeConfirmed || document->isSaving() || !document->needsSaving())
        return true;
    switch (askToSave(QStringLiteral("The strip has not been saved."),
                      QStringLiteral("Do you want to save it before closing?"))) {
    case QMessageBox::Discard:
        return true;
    case QMessageBox::Save:
        // The window closes once the file is written; a cancelled dialog keeps it open.
        closeAfterSave = saveAs();
        // Refused even when a save has started. closeAfterSave holds what saveAs() returned, so
        // after a cancelled dialog a later, ordinary save does not close the window.
        return false;
    default:
        return false;
    }
}

QMessageBox::StandardButton StripSaving::askToSave(const QString& text, const QString& question)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Varnel"), text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, window);
    box.setInformativeText(question);
    box.setDefaultButton(QMessageBox::Save);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void StripSaving::onSaved(const QString& path, const QString& error)
{
    // Comes before the error notice, so the user does not answer it under a busy cursor.
    QApplication::restoreOverrideCursor();
    if (!error.isEmpty())
        Notice::error(window, QStringLiteral("Save file"),
                      QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), error));
    Q_EMIT finished(path, error);
    if (closeAfterSave) {
        // Cleared whatever the outcome: after a failed write the window stays open, and the next
        // save does not close it unasked.
        closeAfterSave = false;
        if (error.isEmpty()) {
            closeConfirmed = true;
            Q_EMIT closeNow();
        }
    }
}
