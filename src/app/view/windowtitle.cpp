/*
 * Puts the window title together from the parts that have something to say, and words the progress
 * of a recording.
 */
#include "view/windowtitle.h"

#include "time/clocktext.h"

#include <QLocale>
#include <QStringList>

QString WindowTitle::text(const QString& progress, double scale, bool fitting, bool hasStrip)
{
    QStringList parts;
    if (!progress.isEmpty())
        parts << progress;
    if (hasStrip) {
        // When fitting, the percentage is said even at 100. Below 10 % a set zoom keeps one
        // decimal: 1/64 reads 1.6, where rounding would say 2.
        if (fitting)
            parts << QStringLiteral("fit %1 %").arg(qRound(scale * 100));
        else if (scale != 1.0)
            parts << QStringLiteral("zoom %1 %").arg(scale < 0.1 ? QString::number(scale * 100, 'f', 1)
                                                                  : QString::number(qRound(scale * 100)));
    }
    return parts.isEmpty() ? QStringLiteral("Varnel") : QStringLiteral("Varnel — ") + parts.join(QStringLiteral(" · "));
}

QString WindowTitle::recording(double seconds, long long dropped)
{
    QString text = QStringLiteral("recording %1").arg(clockText(seconds));
    // Frames the strip could not keep up with are said, not silently lost.
    if (dropped > 0)
        text += QStringLiteral(" · %1 dropped").arg(QLocale(QLocale::English).toString(dropped));
    return text;
}
