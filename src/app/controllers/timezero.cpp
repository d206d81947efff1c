/*
 * Sets the moment from which the strip's times count, either from a marker or from a start signal
 * searched for in the background. The search ends in found(), which passes the result to the
 * document only if the file searched is still the open one.
 */
#include "controllers/timezero.h"

#include "controllers/stripdocument.h"

#include <QDir>

TimeZero::TimeZero(StripDocument* document, QObject* parent) : QObject(parent), document(document), search(this) {}

void TimeZero::setFile(const QString& path, bool hasSound)
{
    // Setting the same path again keeps its zero.
    if (path != file)
        document->setTimeZero(std::nullopt);
    file = path;
    fileHasSound = hasSound;
}

void TimeZero::setAt(const BandOrigin& marker)
{
    document->setTimeZero(marker.seconds);
}

void TimeZero::findStartSignal(const SignalSearch& within)
{
    if (!canFindStartSignal())
        return;
    // The path is captured by value: the worker never reads `file`, which setFile() may change
    // meanwhile, and found() can compare the two.
    search.start([this, path = file, within](const std::atomic<bool>& stop) -> BackgroundTask::Ending {
        const StartSignal signal = ::findStartSignal(path, &stop, within);
        return [this, path, signal] { found(path, signal); };
    });
}

void TimeZero::found(const QString& path, const StartSignal& signal)
{
    if (path != file)
        return; // another file is open by now
    const QString title = QStringLiteral("Time Zero at Start Signal");
    if (!signal.found) {
        Q_EMIT tell(QMessageBox::Warning, title,
                    QStringLiteral("No start signal was found in %1: %2.").arg(QDir::toNativeSeparators(path), signal.error));
        return;
    }
    document->setTimeZero(signal.seconds);
    // The moment is given twice, as a formatted time and in seconds with six decimals, so 12.5
    // reads "12.500000 s".
    Q_EMIT tell(QMessageBox::Information, title,
                QStringLiteral("The start signal is at %1 of the file (%2 s): times now count from it.")
                    .arg(BandTimes::timeText(signal.seconds, false))
                    .arg(signal.seconds, 0, 'f', 6));
}
