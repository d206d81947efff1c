/*
 * Turns trouble reported by the growing strip into messages for the user. The constructor
 * subscribes to two signals of the document and shows a notice over the window when one brings a
 * failure; the strip itself is not touched. cannotGrowText() stands apart from those connections:
 * it is static and composes a sentence from a join failure and the strip's present size, so its
 * caller decides when to show it.
 */
#include "controllers/stripnotices.h"

#include "controllers/stripdocument.h"
#include "dialogs/notice.h"

#include <QDir>
#include <QLocale>

StripNotices::StripNotices(QWidget* window, StripDocument* document) : QObject(window), window(window)
{
    connect(document, &StripDocument::autosaveFailed, this, [this](const QString& path, const QString& reason) {
        Notice::error(this->window, QStringLiteral("Autosave"),
                      QStringLiteral("Cannot keep the recording in %1: %2. Recording goes on; the strip is kept in "
                                     "memory until it is saved.").arg(path, reason));
    });
    // Pieces that were written arrive here too, with an empty error, and pass without a word.
    connect(document, &StripDocument::pieceWritten, this, [this](const QString& path, const QString& error) {
        if (!error.isEmpty())
            Notice::show(this->window, QMessageBox::Warning, QStringLiteral("Rolling Pieces"),
                         QStringLiteral("Cannot write the piece %1: %2. Recording goes on; the whole strip is kept "
                                        "until it is saved.").arg(QDir::toNativeSeparators(path), error));
    });
}

QString StripNotices::cannotGrowText(const JoinFailure& failure, const StripDocument& document)
{
    // The cache folder is tested before memory, so a failure with both flags set is told with its
    // own reason.
    if (failure.cacheFolder)
        return QStringLiteral("The strip cannot grow: %1. The strip so far is kept and can be saved.").arg(failure.reason);
    if (!failure.outOfMemory)
        return QStringLiteral("Cannot join the frame to the strip: %1.").arg(failure.reason);
    const StripBuffer& picture = document.strip();
    // Thousands are grouped in the English way whatever the system's locale, to match the English
    // sentence.
    const QLocale english(QLocale::English);
    // An empty strip has no direction yet: it would have grown in rows.
    const bool rows = document.isEmpty() || picture.growthAxis() == 0;
    // Three bytes a pixel: 12,000 rows of 1,920 columns are 69,120,000 bytes, shown as 69 MB.
    // Starting the product with 3.0 makes it floating point, so a long strip cannot overflow an
    // int.
    return QStringLiteral("Not enough memory to make the strip longer than %1 %2 (%3 MB); the strip so far is kept.")
        .arg(english.toString(rows ? picture.rows() : picture.cols()), rows ? QStringLiteral("rows") : QStringLiteral("columns"),
             english.toString(qRound64(3.0 * picture.rows() * picture.cols() / 1e6)));
}
