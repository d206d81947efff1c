#pragma once

#include "band/slicesettings.h"

#include <QTimer>
#include <QWidget>

class QScrollArea;
class StripDocument;
class StripImageWidget;

// A time scale beside the strip view: marks and labels along the strip's time axis, following
// zoom, fitting and scrolling. The unit follows the zoom (frames, seconds, minutes, hours; times
// of day for a camera) and labels never overlap.
class TimeRulerWidget : public QWidget {
    Q_OBJECT
public:
    TimeRulerWidget(const StripDocument* document, const StripImageWidget* view, QScrollArea* area,
                    QWidget* parent = nullptr);

    void setDirection(Direction direction);
    Direction direction() const { return along; }
    // Pixels across the ruler for a direction.
    int thicknessFor(Direction direction) const;
    // The labels painted last, for checks and for the accessible description.
    const QStringList& shownLabels() const { return labels; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const StripDocument* document;
    const StripImageWidget* view;
    QScrollArea* area;
    Direction along = Direction::Rows;
    QTimer coalesce; // bands join at display rate at most
    QStringList labels;
};
