/*
 * Paints marks and time labels for the part of the strip the scroll area shows. Joined bands, a
 * cleared document, a new time zero, zooming and scrolling all lead to update(), and paintEvent
 * then works everything out afresh. It turns the viewport's corners into strip offsets through the
 * view, gets the ticks between them from timeTicks, and turns each offset back into a position on
 * the ruler.
 */
#include "view/timerulerwidget.h"

#include "controllers/stripdocument.h"
#include "time/timescale.h"
#include "view/stripimagewidget.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

TimeRulerWidget::TimeRulerWidget(const StripDocument* document, const StripImageWidget* view, QScrollArea* area,
                                 QWidget* parent)
    : QWidget(parent), document(document), view(view), area(area)
{
    setObjectName(QStringLiteral("w_time_ruler"));
    // Qt then leaves the background alone, so paintEvent must fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    coalesce.setSingleShot(true);
    coalesce.setInterval(StripImageWidget::displayIntervalMs);
    connect(&coalesce, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(document, &StripDocument::bandsJoined, &coalesce, [this] {
        // A running timer is left alone: restarting it at each join would put the repaint off for
        // as long as bands join faster than its interval.
        if (!coalesce.isActive())
            coalesce.start();
    });
    connect(document, &StripDocument::cleared, this, qOverload<>(&QWidget::update));
    connect(document, &StripDocument::timeZeroChanged, this, qOverload<>(&QWidget::update));
    connect(view, &StripImageWidget::scaleChanged, this, qOverload<>(&QWidget::update));
    connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
}

void TimeRulerWidget::setDirection(Direction direction)
{
    along = direction;
    update();
}

int TimeRulerWidget::thicknessFor(Direction direction) const
{
    const QFontMetrics metrics(font());
    return direction == Direction::Rows ? metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + 12
                                        : metrics.height() + 10;
}

void TimeRulerWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const bool rows = along == Direction::Rows;
    painter.setPen(palette().color(QPalette::Mid));
    if (rows)
        painter.drawLine(width() - 1, 0, width() - 1, height());
    else
        painter.drawLine(0, height() - 1, width(), height() - 1);
    // Cleared before the early return, so an empty strip leaves no old labels for shownLabels.
    labels.clear();
    const BandTimes& times = document->times();
    const double scale = view->scale();
    if (times.isEmpty() || scale <= 0)
        return;
    // The part of the strip the viewport shows, in rows or columns of the strip.
    const QPoint viewAt = view->pos(); // the view in the viewport's coordinates
    const QWidget* viewport = area->viewport();
    // Scrolled down by 300, the view lies at y = -300, so the viewport's top is the view's own y
    // of 300.
    const QPointF first = view->toStrip(QPointF(-viewAt.x(), -viewAt.y()));
    const QPointF last = view->toStrip(QPointF(viewport->width() - viewAt.x(), viewport->height() - viewAt.y()));
    const double from = rows ? first.y() : first.x();
    const double to = rows ? last.y() : last.x();
    const QFontMetrics metrics(font());
    const double spacing = rows ? metrics.height() * 2.5 : metrics.horizontalAdvance(QStringLiteral("00:00:00.0")) + 16;
    const std::vector<TimeTick> ticks = timeTicks(times, from, to, scale, spacing);
    painter.setPen(palette().color(QPalette::WindowText));
    for (const TimeTick& tick : ticks) {
        const QPointF point = view->toWidget(rows ? QPointF(0, tick.offset) : QPointF(tick.offset, 0));
        // This takes ruler and viewport to start level along the axis, as
        // StripScrollArea::placeRuler lays them.
        const int at = qRound(rows ? point.y() + viewAt.y() : point.x() + viewAt.x());
        labels << tick.label;
        // Labels stay whole at the ends of the ruler.
        if (rows) {
            painter.drawLine(width() - 6, at, width() - 1, at);
            // In a ruler 200 high with text 16 high, a mark at 198 would put the label's top at
            // 190; it is held at 184. The inner max keeps clamp's upper bound from falling below
            // 0.
            const int top = std::clamp(at - metrics.height() / 2, 0, std::max(0, height() - metrics.height()));
            painter.drawText(QRect(2, top, width() - 10, metrics.height()), Qt::AlignRight | Qt::AlignVCenter, tick.label);
        } else {
            painter.drawLine(at, height() - 6, at, height() - 1);
            const int left = std::clamp(at + 3, 0, std::max(0, width() - metrics.horizontalAdvance(tick.label) - 2));
            painter.drawText(QPoint(left, metrics.ascent() + 2), tick.label);
        }
    }
}
