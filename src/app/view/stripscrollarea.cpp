/*
 * Reserves a margin beside the viewport for a ruler and lays the ruler into it again at each
 * resize, so that it keeps the length of the part in view.
 */
#include "view/stripscrollarea.h"

#include <QResizeEvent>

void StripScrollArea::setRuler(QWidget* newRuler, Qt::Orientation along, int thickness)
{
    ruler = newRuler;
    rulerAlong = along;
    rulerThickness = thickness;
    if (rulerAlong == Qt::Vertical)
        setViewportMargins(rulerThickness, 0, 0, 0);
    else
        setViewportMargins(0, rulerThickness, 0, 0);
    placeRuler();
}

void StripScrollArea::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    placeRuler();
}

void StripScrollArea::placeRuler()
{
    if (!ruler)
        return;
    // The viewport's geometry is in this area's coordinates, which a child ruler shares.
    const QRect view = viewport()->geometry();
    if (rulerAlong == Qt::Vertical)
        ruler->setGeometry(view.left() - rulerThickness, view.top(), rulerThickness, view.height());
    else
        ruler->setGeometry(view.left(), view.top() - rulerThickness, view.width(), rulerThickness);
    ruler->raise();
    ruler->show();
}
