/*
 * Keeps the full path and writes a shortened form of it into the label, again after each resize,
 * which an event filter on the label reports. Also builds the README link and the tooltips that
 * show text literally.
 */
#include "view/pathlabel.h"

#include "source/filenamecodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QUrl>

#include <algorithm>

PathLabel::PathLabel(QLabel* label) : QObject(label), label(label)
{
    // With the width hint ignored, the layout sets the width and the text follows it, not the
    // other way round.
    label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
    label->setTextFormat(Qt::PlainText); // a file may be named <b>anything</b>
    label->installEventFilter(this);
}

void PathLabel::show(const QString& path)
{
    full = FileNameCodec::shown(QDir::toNativeSeparators(path));
    label->setToolTip(path.isEmpty() ? QString() : plainTextTip(full));
    label->setAccessibleName(full);
    elide();
}

void PathLabel::linkToReadme(QLabel* label, const QString& text)
{
    const QStringList candidates{
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/varnel/README.md"),
        QStringLiteral(VARNEL_SOURCE_DIR "/README.md"),
    };
    for (const QString& candidate : candidates)
        if (QFileInfo::exists(candidate)) {
            const QUrl readme = QUrl::fromLocalFile(QFileInfo(candidate).canonicalFilePath());
            // Both values go in with one arg call, so a %20 in the encoded address is not taken
            // for a place marker.
            label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                               .arg(QString::fromUtf8(readme.toEncoded()).toHtmlEscaped(), text));
            label->setToolTip(plainTextTip(QDir::toNativeSeparators(readme.toLocalFile())));
            return;
        }
}

QString PathLabel::plainTextTip(const QString& text)
{
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

bool PathLabel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == label && event->type() == QEvent::Resize)
        elide();
    return QObject::eventFilter(watched, event);
}

void PathLabel::elide()
{
    // Elided from the full path, never from the text shown, so a widened label gets its letters
    // back.
    label->setText(label->fontMetrics().elidedText(full, Qt::ElideMiddle, std::max(0, label->contentsRect().width())));
}
