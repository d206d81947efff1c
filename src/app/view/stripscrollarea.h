#pragma once

#include <QScrollArea>

// The strip's scroll area, with room beside its view for a ruler: along the left side when the
// strip grows downwards, along the top when it grows to the right. The ruler does not scroll away
// with the view; it follows it.
class StripScrollArea : public QScrollArea {
    Q_OBJECT
public:
    using QScrollArea::QScrollArea;

    // Puts `ruler` (a child of this area) beside the view, `thickness` pixels across.
    void setRuler(QWidget* ruler, Qt::Orientation along, int thickness);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeRuler();

    QWidget* ruler = nullptr;
    Qt::Orientation rulerAlong = Qt::Vertical;
    int rulerThickness = 0;
};
