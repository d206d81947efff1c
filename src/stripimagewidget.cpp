/*
 * Grows a strip image band by band and paints it straight from the strip's memory. Both ways of
 * adding a band end in `join`, which notes what changed and starts a single-shot timer. When that
 * fires, `showChanges` turns the notes gathered since the last display into one repaint request,
 * and `paintEvent` draws the exposed part. Bands arriving faster than the timer thus share a
 * repaint.
 */
#include "stripimagewidget.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <opencv2/imgproc.hpp>

#include <algorithm>


StripImageWidget::StripImageWidget(QWidget* parent) : QLabel(parent)
{
    // Old pixels stay where they are as the widget grows: only the new part needs painting.
    setAttribute(Qt::WA_StaticContents);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    displayTimer.setSingleShot(true);
    displayTimer.setInterval(displayIntervalMs);
    connect(&displayTimer, &QTimer::timeout, this, &StripImageWidget::showChanges);
}

bool StripImageWidget::addImgLine(const cv::Mat& addingImage, int startCoord, int width, int axis,
                                  int append_side)
{
    return join(addingImage, SliceSettings{startCoord, width, axis, append_side});
}

bool StripImageWidget::addBand(BandSource& frame, const SliceSettings& slice)
{
    return join(frame, slice);
}

template <typename Frame> bool StripImageWidget::join(Frame& frame, const SliceSettings& slice)
{
    // An empty strip or a change of growth axis counts as a restart: `before` may then be measured
    // along another axis, so the difference below is not used and the whole widget is repainted.
    const bool restarts = strip.isEmpty() || strip.growthAxis() != (slice.axis == 0 ? 0 : 1);
    const int before = strip.growthAxis() == 0 ? strip.rows() : strip.cols();
    try {
        if (!composer.addBand(frame, slice))
            return false;
    } catch (const std::exception& error) {
        // Out of memory, most likely: the strip keeps what it had.
        Q_EMIT appendFailed(QString::fromLocal8Bit(error.what()));
        return false;
    }
    const int added = (strip.growthAxis() == 0 ? strip.rows() : strip.cols()) - before;
    if (slice.appendSide != 0 || restarts)
        frontChanged = true;
    else
        backBandsPending += added;
    // A running timer is left alone: restarting it for each band would put off the display for as
    // long as bands come faster than its interval.
    if (!displayTimer.isActive())
        displayTimer.start();
    Q_EMIT bandAppended();
    return true;
}

void StripImageWidget::clear()
{
    composer.strip().clear();
    // Pending notes describe the old strip, so they are dropped along with the timer before the
    // direct call below.
    displayTimer.stop();
    frontChanged = false;
    backBandsPending = 0;
    setPixmap(QPixmap());
    showChanges();
}

void StripImageWidget::reserve(int axis, int crossExtent, int bands, bool atFront)
{
    composer.strip().reserve(axis, crossExtent, bands, atFront);
}

QSize StripImageWidget::sizeHint() const
{
    return QSize(strip.cols(), strip.rows());
}

// Equal to the hint, so a layout does not squeeze the widget below the strip's size.
QSize StripImageWidget::minimumSizeHint() const
{
    return sizeHint();
}

// A strip of 100 rows in a widget 400 high starts at y = 150; one taller than the widget starts at
// 0.
QPoint StripImageWidget::stripOrigin() const
{
    // The label's own placement: at the left, centred vertically.
    return QPoint(0, std::max(0, (height() - strip.rows()) / 2));
}

void StripImageWidget::showChanges()
{
    const QSize size(strip.cols(), strip.rows());
    const bool resized = size != shownSize;
    // While centred, each added row shifts the origin, so repainting only the new band would leave
    // old pixels in the wrong place.
    const bool centred = size.height() < height();
    if (resized) {
        shownSize = size;
        updateGeometry();
    }
    if (frontChanged || centred || strip.isEmpty()) {
        update();
    } else if (backBandsPending > 0) {
        const QPoint origin = stripOrigin();
        // With 500 rows, 20 of them pending, and the origin at 0, this covers y = 480 to 499.
        const QRect fresh = strip.growthAxis() == 0
            ? QRect(origin.x(), origin.y() + size.height() - backBandsPending, size.width(), backBandsPending)
            : QRect(origin.x() + size.width() - backBandsPending, origin.y(), backBandsPending, size.height());
        update(fresh);
    }
    frontChanged = false;
    backBandsPending = 0;
}

void StripImageWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect exposed = event->rect();
    const cv::Mat picture = strip.picture();
    const QPoint origin = stripOrigin();
    const QRect stripRect(origin, QSize(picture.cols, picture.rows));
    const QRect area = exposed & stripRect;

    // Whatever the strip does not cover shows the window's background.
    const QRegion background = QRegion(exposed) - QRegion(area);
    for (const QRect& r : background)
        painter.fillRect(r, palette().window());
    if (area.isEmpty())
        return;

    // A QImage over just the exposed part of the strip's memory: nothing is copied up front.
    const int x0 = area.x() - origin.x();
    const int y0 = area.y() - origin.y();
    // Three bytes per RGB pixel: x0 = 10 starts 30 bytes into the row. The strip's own row step
    // then leads from one row to the next, however narrow the exposed part is.
    const uchar* first = picture.ptr(y0) + 3 * static_cast<size_t>(x0);
    const QImage view(first, area.width(), area.height(), static_cast<qsizetype>(picture.step[0]),
                      QImage::Format_RGB888);
    painter.drawImage(area.topLeft(), view);
}

void StripImageWidget::resizeEvent(QResizeEvent* event)
{
    // The larger of both heights matters below: 300 rows in a view shrinking from 400 to 200 move
    // from y = 50 to 0.
    QLabel::resizeEvent(event);
    // A strip shorter than the view is centred, so a change of height moves all of it.
    if (strip.rows() < std::max(event->size().height(), event->oldSize().height()))
        update();
}
