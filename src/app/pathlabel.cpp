/*
 * Shows a path in a label, shortened in the middle to the width at hand, with the full path in the
 * tooltip and accessible name. An event filter shortens it again from the kept full text at each
 * resize.
 */
#include "pathlabel.h"

#include "filenamecodec.h"

#include <QDir>
#include <QEvent>
#include <QLabel>

#include <algorithm>

PathLabel::PathLabel(QLabel* label) : QObject(label), label(label)
{
    // With its width hint ignored, a long path cannot force the window wider.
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

QString PathLabel::plainTextTip(const QString& text)
{
    // Escaped, since the tooltip is rich text and a name may contain markup.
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
    label->setText(label->fontMetrics().elidedText(full, Qt::ElideMiddle, std::max(0, label->contentsRect().width())));
}
