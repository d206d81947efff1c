/*
 * Opens one box for each damaged log and one for each log that can be recovered, then returns
 * without waiting for an answer. The work happens later, in the handler of the button pressed, so
 * what it needs is captured there. Recovering goes through recover(), which refuses while the
 * document has unsaved work.
 */
#include "dialogs/recoveryoffer.h"

#include "controllers/stripdocument.h"
#include "dialogs/notice.h"
#include "record/recoverylog.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

namespace {
// Runs at the click, not when the box opens. Several boxes can be open at once, so the document
// may have changed since, for example through another box's Recover.
void recover(QWidget* parent, StripDocument* document, const QString& path)
{
    if (document->needsSaving()) {
        Notice::error(parent, QStringLiteral("Recover"), QStringLiteral("Save or clear the strip first: the recovered "
                                                                        "strip takes its place. The recording is kept."));
        return;
    }
    // A Failure that tests true means the recording could not be read; success shows nothing.
    if (const Failure unread = document->recover(path))
        Notice::error(parent, QStringLiteral("Recover"),
                      QStringLiteral("Cannot recover %1: %2.").arg(QDir::toNativeSeparators(path), unread.message()));
}
} // namespace

void RecoveryOffer::showFor(QWidget* parent, const QString& folder, StripDocument* document)
{
    const QLocale english(QLocale::English);
    std::vector<RecoveryLog::Damaged> damaged;
    // Returns the recoverable logs and puts the damaged ones in the second list, so both come from
    // one search.
    const std::vector<RecoveryLog::Found> logs = RecoveryLog::findLeftBehind(folder, &damaged);
    for (const RecoveryLog::Damaged& log : damaged) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Recover"), RecoveryLog::damagedText(log),
                                    QMessageBox::Ok, parent);
        box->setObjectName(QStringLiteral("m_recovery_damaged"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    for (const RecoveryLog::Found& log : logs) {
        auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Recover"),
                                    QStringLiteral("Recover the strip recorded on %1 (%2)?")
                                        .arg(english.toString(log.started, QStringLiteral("d MMM yyyy HH:mm")),
                                             RecoveryLog::lengthText(log.seconds)),
                                    QMessageBox::NoButton, parent);
        box->setObjectName(QStringLiteral("m_recover"));
        box->setInformativeText(QStringLiteral("Varnel did not end cleanly while recording it. Recovered, it is ready to save."));
        QPushButton* recoverButton = box->addButton(QStringLiteral("Recover"), QMessageBox::AcceptRole);
        QPushButton* removeButton = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        box->setDefaultButton(recoverButton);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The path is copied, since the list of logs is gone by the time a button is pressed.
        // Parent and document are captured as plain pointers, so the document must outlive the
        // open boxes. With the box as context, the connection ends with it.
        QObject::connect(box, &QMessageBox::buttonClicked, box,
                         [parent, document, path = log.path, recoverButton, removeButton](QAbstractButton* button) {
                             // Buttons are told apart by pointer. Later matches neither branch, so
                             // the file stays where it is.
                             if (button == removeButton)
                                 QFile::remove(path);
                             else if (button == recoverButton)
                                 recover(parent, document, path);
                         });
        box->open();
    }
}
