/*
 * Paints the document's strip at a chosen or fitted scale, with time markers over it, and reads
 * only the strip pixels under the exposed area. Bands are noted as they join and a timer gathers
 * them into one repaint by showChanges. Scale, size and origin are worked out from the strip at
 * each call, and toWidget and toStrip rest on them, so painting, pointer readout and markers
 * agree. attachTo ties the widget to its scroll area, which the fitting, end-following and zooming
 * code relies on.
 */
#include "view/stripimagewidget.h"

#include <QCoreApplication>
#include <QImage>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>


StripImageWidget::StripImageWidget(const StripDocument* document, QWidget* parent)
    : QLabel(parent), document(document), strip(document->strip())
{
    // Old pixels stay where they are as the widget grows: only the new part needs painting.
    setAttribute(Qt::WA_StaticContents);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // One shot for each batch: noteBands starts it again when the next band comes.
    displayTimer.setSingleShot(true);
    displayTimer.setInterval(displayIntervalMs);
    connect(&displayTimer, &QTimer::timeout, this, &StripImageWidget::showChanges);
    connect(document, &StripDocument::bandsJoined, this, &StripImageWidget::noteBands);
    connect(document, &StripDocument::cleared, this, &StripImageWidget::forgetStrip);
    connect(document, &StripDocument::timeZeroChanged, this, qOverload<>(&QWidget::update));
    setMouseTracking(true); // the readout follows the pointer
}

// The distance along the growth axis in strip pixels, or -1 outside the strip. The far edge is
// outside: in a strip 100 columns wide, 99.9 counts and 100 does not.
double StripImageWidget::offsetAt(QPointF widgetPoint) const
{
    const QPointF at = toStrip(widgetPoint);
    if (strip.isEmpty() || at.x() < 0 || at.y() < 0 || at.x() >= strip.cols() || at.y() >= strip.rows())
        return -1;
    return strip.growthAxis() == 0 ? at.y() : at.x();
}

long long StripImageWidget::bandAt(QPointF widgetPoint) const
{
    const double offset = offsetAt(widgetPoint);
    return offset < 0 ? -1 : document->times().bandAt(offset);
}

QString StripImageWidget::timeAt(QPointF widgetPoint) const
{
    const double offset = offsetAt(widgetPoint);
    const BandOrigin origin = document->times().originAt(offset < 0 ? -1 : offset);
    // A negative frame stands for no band at this place, which is also what an offset of -1 is
    // meant to give.
    if (origin.frame < 0)
        return QString();
    // The time counted from the user's zero is used only for bands without a clock time; a clocked
    // band gives its copied text even when a zero is set.
    return document->times().zero() && !origin.clock ? document->times().shownTime(origin) : BandTimes::copiedText(origin);
}

QString StripImageWidget::readoutAt(QPointF widgetPoint) const
{
    const double offset = offsetAt(widgetPoint);
    const BandOrigin origin = document->times().originAt(offset < 0 ? -1 : offset);
    if (origin.frame < 0)
        return QString();
    return QStringLiteral("frame %1 \u00b7 %2").arg(QLocale(QLocale::English).toString(origin.frame),
                                                   document->times().shownTime(origin));
}

void StripImageWidget::addMarkerAt(QPointF widgetPoint)
{
    const long long band = bandAt(widgetPoint);
    if (band < 0)
        return;
    // A second click on a marked band takes its marker away.
    const long long anchor = document->times().anchorOf(band);
    // Markers are known by their band's anchor, not by a place in the strip: the place is asked
    // for anew at each use, as it may shift while the strip grows.
    const auto marked = std::find_if(markers.begin(), markers.end(), [&](const Marker& marker) { return marker.anchor == anchor; });
    if (marked != markers.end()) {
        markers.erase(marked);
        update();
        return;
    }
    markers.push_back(Marker{anchor, document->times().originAt(offsetAt(widgetPoint))});
    // Kept in frame order, because markerLabels tells each marker's distance from the one before
    // it.
    std::stable_sort(markers.begin(), markers.end(),
                     [](const Marker& a, const Marker& b) { return a.origin.frame < b.origin.frame; });
    update();
}

// The nearest marker however far away, so the result is empty only when there are no markers. Of
// two equally near, the earlier frame wins.
std::optional<BandOrigin> StripImageWidget::markerNear(QPointF widgetPoint) const
{
    const QPointF at = toStrip(widgetPoint);
    const double along = strip.growthAxis() == 0 ? at.y() : at.x();
    const BandTimes& times = document->times();
    std::optional<BandOrigin> nearest;
    double distance = 0;
    for (const Marker& marker : markers) {
        const double apart = std::fabs(times.offsetOfAnchor(marker.anchor) - along);
        if (!nearest || apart < distance) {
            nearest = marker.origin;
            distance = apart;
        }
    }
    return nearest;
}

void StripImageWidget::clearMarkers()
{
    markers.clear();
    update();
}

void StripImageWidget::dropStaleMarkers()
{
    // A marker whose band has gone (a new strip) goes too.
    const BandTimes& times = document->times();
    markers.erase(std::remove_if(markers.begin(), markers.end(),
                                 [&](const Marker& marker) {
                                     // Goes from the anchor to a place and back to a band. The
                                     // marker stays only if that band exists, has the same anchor
                                     // and still comes from the same frame, since a new strip
                                     // could use the same anchor for other material.
                                     const long long band = times.bandAt(times.offsetOfAnchor(marker.anchor));
                                     return band < 0 || times.anchorOf(band) != marker.anchor ||
                                            times.origin(band).frame != marker.origin.frame;
                                 }),
                  markers.end());
}

QStringList StripImageWidget::markerLabels() const
{
    QStringList labels;
    for (size_t i = 0; i < markers.size(); ++i) {
        const BandOrigin& origin = markers[i].origin;
        QString label = document->times().shownTime(origin);
        // The first label is just its time; later ones add the gap to the marker before. Frames
        // 120 and 150 give "30 frames", and 120 and 121 give "1 frame". If either time is
        // negative, and so unknown, the gap in time reads "+?".
        if (i > 0) {
            const BandOrigin& before = markers[i - 1].origin;
            const long long frames = origin.frame - before.frame;
            label += QStringLiteral("  %1 \u00b7 %2 frame%3")
                         .arg(origin.seconds >= 0 && before.seconds >= 0
                                  ? BandTimes::durationText(origin.seconds - before.seconds)
                                  : QStringLiteral("+?"))
                         .arg(QLocale(QLocale::English).toString(frames))
                         .arg(frames == 1 ? "" : "s");
        }
        labels << label;
    }
    return labels;
}

void StripImageWidget::mouseMoveEvent(QMouseEvent* event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QPointF at = event->position();
#else
    const QPointF at = event->localPos();
#endif
    const QString text = readoutAt(at);
    // Set as well as shown, so that Qt's own tooltip event brings up the same text.
    setToolTip(text);
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(mapToGlobal(at.toPoint()), text, this);
    QLabel::mouseMoveEvent(event);
}

void StripImageWidget::mousePressEvent(QMouseEvent* event)
{
    // Shift with the left button marks a band; other presses go on to the label.
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier)) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        addMarkerAt(event->position());
#else
        addMarkerAt(event->localPos());
#endif
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void StripImageWidget::noteBands(int lines, bool atFront)
{
    // A band at the front moves the whole picture, so its line count does not matter. Lines at the
    // back are added up, as they alone need painting.
    if (atFront)
        frontChanged = true;
    else
        backBandsPending += lines;
    // A running timer is not restarted, or bands coming faster than the interval would put off the
    // repaint for as long as they came.
    if (!displayTimer.isActive())
        displayTimer.start();
}

void StripImageWidget::forgetStrip()
{
    // The emptied strip is shown at once, and a pending timer would only repeat that.
    displayTimer.stop();
    frontChanged = false;
    backBandsPending = 0;
    setPixmap(QPixmap());
    showChanges();
}

QSize StripImageWidget::sizeHint() const
{
    return shownStripSize();
}

// The minimum equals the wanted size, so a layout that honours it scrolls the strip instead of
// squeezing it.
QSize StripImageWidget::minimumSizeHint() const
{
    return sizeHint();
}

double StripImageWidget::scale() const
{
    double factor = zoom;
    const int cross = strip.crossExtent();
    // Fitting compares the room with the extent across the growth: 600 pixels of room for a strip
    // 1200 across give 0.5. An empty strip has no extent to divide by and falls back on the zoom.
    if (fitting && fitExtent > 0 && cross > 0)
        factor = std::clamp(static_cast<double>(fitExtent) / cross, minimumZoom, maximumZoom);
    // A widget cannot be longer than QWIDGETSIZE_MAX: a longer strip is shown smaller, but whole.
    const double longest = std::max(strip.rows(), strip.cols());
    // At zoom 1, a strip of 20,000,000 lines comes out at about 0.84. The limit applies last, so
    // it may go below minimumZoom.
    if (longest * factor > QWIDGETSIZE_MAX)
        factor = QWIDGETSIZE_MAX / longest;
    return factor;
}

void StripImageWidget::setZoom(double factor)
{
    zoom = std::clamp(factor, minimumZoom, maximumZoom);
    // A zoom chosen by hand ends fitting; otherwise scale would go on ignoring it.
    fitting = false;
    scaleMayHaveChanged();
}

void StripImageWidget::resetZoom()
{
    // Leaves a fitted view alone, which has no zoom in force to reset.
    if (!fitting && zoom != 1.0)
        setZoom(1.0);
}

void StripImageWidget::setFitting(bool fit)
{
    fitting = fit;
    scaleMayHaveChanged();
}

void StripImageWidget::setFitExtent(int pixels)
{
    // Remembered even when not fitting, ready for setFitting to use.
    fitExtent = pixels;
    if (fitting)
        scaleMayHaveChanged();
}

void StripImageWidget::scaleMayHaveChanged()
{
    const double now = scale();
    // Brought up to date here so that the next showChanges does not see the same change of size
    // again.
    shownSize = shownStripSize();
    updateGeometry();
    update();
    // Compared with the scale last told, so a change that the limits cancel out emits nothing.
    if (now != lastScale) {
        lastScale = now;
        Q_EMIT scaleChanged(now);
    }
}

QSize StripImageWidget::shownStripSize() const
{
    const double factor = scale();
    // Rounded up so that the last, partly covered pixel has room: 101 lines at 0.5 take 51 pixels.
    return QSize(static_cast<int>(std::ceil(strip.cols() * factor)), static_cast<int>(std::ceil(strip.rows() * factor)));
}

QPoint StripImageWidget::stripOrigin() const
{
    // The label's own placement: at the left, centred vertically.
    return QPoint(0, std::max(0, (height() - shownStripSize().height()) / 2));
}

QPointF StripImageWidget::toWidget(QPointF stripPoint) const
{
    return stripPoint * scale() + QPointF(stripOrigin());
}

QPointF StripImageWidget::toStrip(QPointF widgetPoint) const
{
    // The exact inverse of toWidget; both must change together.
    return (widgetPoint - QPointF(stripOrigin())) / scale();
}

// Repaints as little as the change allows: everything when the scale changed, when bands came at
// the front, when the strip is empty or when it is centred and so shifts as it grows; otherwise
// just the new end. The pending counts are cleared in each case, because they describe changes
// since the last call.
void StripImageWidget::showChanges()
{
    const double factor = scale();
    const QSize size = shownStripSize();
    const bool resized = size != shownSize;
    const bool centred = size.height() < height();
    if (resized) {
        shownSize = size;
        updateGeometry();
    }
    if (factor != lastScale) { // the first band of a fitted strip, or a strip grown past the limit
        lastScale = factor;
        Q_EMIT scaleChanged(factor);
        update();
    } else if (frontChanged || centred || strip.isEmpty()) {
        update();
    } else if (backBandsPending > 0) {
        const int length = strip.growthAxis() == 0 ? strip.rows() : strip.cols();
        // Rounded down to take in the pixel that old and new lines share: 1005 lines with 10
        // pending at 0.5 start at 497, not 497.5.
        const int freshFrom = static_cast<int>(std::floor((length - backBandsPending) * factor));
        const QPoint origin = stripOrigin();
        const QRect fresh = strip.growthAxis() == 0
            ? QRect(origin.x(), origin.y() + freshFrom, size.width(), size.height() - freshFrom)
            : QRect(origin.x() + freshFrom, origin.y(), size.width() - freshFrom, size.height());
        update(fresh);
    }
    frontChanged = false;
    backBandsPending = 0;
}

void StripImageWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect exposed = event->rect();
    const QPoint origin = stripOrigin();
    const QRect stripRect(origin, shownStripSize());
    const QRect area = exposed & stripRect;

    // Whatever the strip does not cover shows the window's background.
    const QRegion background = QRegion(exposed) - QRegion(area);
    for (const QRect& r : background)
        painter.fillRect(r, palette().window());
    if (area.isEmpty() || strip.isEmpty())
        return;

    // The strip pixels under the exposed area, and a QImage over just them: in memory they are
    // not copied, and scaling touches only what is shown.
    const double factor = scale();
    // The exposed pixels are turned into strip pixels, rounded outwards and held within the strip.
    // At scale 2, an exposed span from 101 to 200 with the origin at 0 needs columns 50 up to but
    // not including 101. The end is at least one past the start, so the region is never empty.
    const int x0 = std::clamp(static_cast<int>(std::floor((area.left() - origin.x()) / factor)), 0, strip.cols() - 1);
    const int y0 = std::clamp(static_cast<int>(std::floor((area.top() - origin.y()) / factor)), 0, strip.rows() - 1);
    // QRect's right and bottom name the last pixel inside, so one is added to reach the edge.
    const int x1 = std::clamp(static_cast<int>(std::ceil((area.right() + 1 - origin.x()) / factor)), x0 + 1, strip.cols());
    const int y1 = std::clamp(static_cast<int>(std::ceil((area.bottom() + 1 - origin.y()) / factor)), y0 + 1, strip.rows());
    cv::Mat pixels;
    try {
        pixels = strip.region(cv::Rect(x0, y0, x1 - x0, y1 - y0));
    } catch (const std::exception&) {
        // The scratch file cannot be read back: the part stays blank rather than stop the program.
        painter.fillRect(area, palette().window());
        return;
    }
    // The image only borrows the matrix's memory, so pixels has to live until the drawing is done.
    const QImage view(pixels.data, pixels.cols, pixels.rows, static_cast<qsizetype>(pixels.step[0]), QImage::Format_RGB888);
    // At full size the pixels go across one for one, without scaling.
    if (factor == 1.0) {
        painter.drawImage(QPoint(origin.x() + x0, origin.y() + y0), view);
        paintMarkers(painter, stripRect);
        return;
    }
    // Whole strip pixels are drawn, and when enlarged they reach beyond the exposed area; the clip
    // keeps them from covering what is not being repainted.
    painter.setClipRect(area);
    // Smoothed only when shrinking, so an enlarged strip shows its pixels with sharp edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, factor < 1.0);
    // Placed from the rounded strip pixels, not from the exposed area, so that parts painted at
    // different times line up.
    const QRectF target(origin.x() + x0 * factor, origin.y() + y0 * factor, (x1 - x0) * factor, (y1 - y0) * factor);
    painter.drawImage(target, view, QRectF(view.rect()));
    paintMarkers(painter, stripRect);
}

std::vector<QRect> StripImageWidget::markerLabelBoxes(const QRect& stripRect) const
{
    std::vector<QRect> boxes;
    const BandTimes& times = document->times();
    const QStringList labels = markerLabels();
    const bool rows = strip.growthAxis() == 0;
    const QFontMetrics metrics(font());
    // Labels sit at the edge of what is in view, not of the whole strip, which may be scrolled
    // away; one that would cover another moves beside it.
    const QRect visible = visibleRegion().boundingRect();
    const int crossStart = rows ? std::max(stripRect.left(), visible.left()) : std::max(stripRect.top(), visible.top());
    // One box for each marker, in the same order, since paintMarkers finds the label of a box by
    // its index.
    for (size_t i = 0; i < markers.size() && static_cast<int>(i) < labels.size(); ++i) {
        const double offset = times.offsetOfAnchor(markers[i].anchor);
        const QPointF at = toWidget(rows ? QPointF(0, offset) : QPointF(offset, 0));
        const QSize size(metrics.horizontalAdvance(labels[static_cast<int>(i)]) + 6, metrics.height() + 2);
        // On a strip growing by rows the label stands just above its line; on one growing by
        // columns, just right of it.
        QRect box(rows ? QPoint(crossStart + 4, qRound(at.y()) - size.height() - 1) : QPoint(qRound(at.x()) + 3, crossStart + 4), size);
        // Goes round again after each move, as stepping clear of one label may land on another.
        // Boxes move in one direction only, right for rows and down for columns, so the search
        // ends. A neighbour whose right edge is at 120 sends the box to 125.
        for (bool moved = true; moved;) {
            moved = false;
            for (const QRect& other : boxes)
                if (box.intersects(other)) {
                    box.moveTo(rows ? QPoint(other.right() + 5, box.top()) : QPoint(box.left(), other.bottom() + 3));
                    moved = true;
                }
        }
        boxes.push_back(box);
    }
    return boxes;
}

void StripImageWidget::paintMarkers(QPainter& painter, const QRect& stripRect)
{
    // Done before labels and boxes are made, so that their indices all speak of the same markers.
    dropStaleMarkers();
    if (markers.empty())
        return;
    const BandTimes& times = document->times();
    const QStringList labels = markerLabels();
    const bool rows = strip.growthAxis() == 0;
    // Lifts the clip set for the strip's pixels, as a label may reach past the strip; Qt still
    // holds the painting to the exposed region.
    painter.setClipping(false);
    for (size_t i = 0; i < markers.size(); ++i) {
        const double offset = times.offsetOfAnchor(markers[i].anchor);
        const QPointF at = toWidget(rows ? QPointF(0, offset) : QPointF(offset, 0));
        const QLine line = rows ? QLine(stripRect.left(), qRound(at.y()), stripRect.right(), qRound(at.y()))
                                : QLine(qRound(at.x()), stripRect.top(), qRound(at.x()), stripRect.bottom());
        // A bright line on a dark one: seen on any strip.
        painter.setPen(QPen(QColor(0, 0, 0, 200), 3));
        painter.drawLine(line);
        painter.setPen(QPen(QColor(255, 210, 0), 1));
        painter.drawLine(line);
    }
    const std::vector<QRect> boxes = markerLabelBoxes(stripRect);
    for (size_t i = 0; i < boxes.size(); ++i) {
        painter.fillRect(boxes[i], QColor(0, 0, 0, 170));
        painter.setPen(QColor(255, 220, 80));
        painter.drawText(boxes[i], Qt::AlignCenter, labels[static_cast<int>(i)]);
    }
}

std::vector<QRect> StripImageWidget::markerLabelBoxes() const
{
    return markerLabelBoxes(QRect(stripOrigin(), shownStripSize()));
}

// The larger of the old and new heights is tested, so a strip that was centred before the change
// is repainted as well as one that is centred after it.
void StripImageWidget::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // A strip shorter than the view is centred, so a change of height moves all of it.
    if (shownStripSize().height() < std::max(event->size().height(), event->oldSize().height()))
        update();
}

// Has to come before zoomBy and zoomTo, which use the scroll area without asking whether there is
// one.
void StripImageWidget::attachTo(QScrollArea* area)
{
    scrollArea = area;
    area->viewport()->installEventFilter(this);
    // The range, not the value, tells that the strip has grown, and it changes only after the
    // layout has taken the new size.
    connect(area->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &StripImageWidget::followGrowingEnd);
    connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this, &StripImageWidget::followGrowingEnd);
    // Marker labels keep to the edge of the view: a scroll moves them, so it repaints them.
    for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (!markers.empty())
                update();
        });
}

void StripImageWidget::setGrowth(Direction newDirection, AppendSide newSide)
{
    const bool turned = newDirection != direction;
    direction = newDirection;
    side = newSide;
    // Rows and columns have their room in different directions, so a turned strip needs a new
    // extent. The side matters only to followGrowingEnd.
    if (turned && fitting && scrollArea)
        setFitExtent(roomAcross());
}

int StripImageWidget::roomAcross() const
{
    // The view's room across the growth axis, less the scroll bar a long strip brings along it,
    // so that fitting never needs a scroll bar across.
    const QSize room = scrollArea->maximumViewportSize();
    // maximumViewportSize counts the view without scroll bars: 800 pixels of width less a bar of
    // 15 leave 785. The bar is taken off even while hidden, so the fit does not jump when it
    // appears.
    return direction == Direction::Rows ? room.width() - scrollArea->verticalScrollBar()->sizeHint().width()
                                        : room.height() - scrollArea->horizontalScrollBar()->sizeHint().height();
}

void StripImageWidget::followGrowingEnd(int minimum, int maximum)
{
    QScrollBar* alongGrowth = direction == Direction::Rows ? scrollArea->verticalScrollBar()
                                                           : scrollArea->horizontalScrollBar();
    // The bar across the growth axis keeps whatever the user chose.
    if (sender() != alongGrowth || !autoScroll)
        return;
    // Standard growth adds at the end, so the view goes to the maximum; inverted growth adds at
    // the start, so it goes to the minimum.
    alongGrowth->setValue(side == AppendSide::Standard ? maximum : minimum);
}

void StripImageWidget::zoomBy(double factor)
{
    // Starts from the scale in force, which may be the fitted one, and keeps the middle of the
    // view in place.
    zoomTo(scale() * factor, scrollArea->viewport()->rect().center());
}

void StripImageWidget::zoomTo(double newScale, QPoint anchor)
{
    QScrollBar* horizontal = scrollArea->horizontalScrollBar();
    QScrollBar* vertical = scrollArea->verticalScrollBar();
    // The anchor is a point of the viewport; adding the scroll values makes it a point of this
    // widget. It is turned into a strip point now, while the old scale still holds.
    const QPointF stripPoint = toStrip(anchor + QPoint(horizontal->value(), vertical->value()));
    // Zero or less asks for fitting. The extent is measured first, so that setFitting already
    // works with the present room.
    if (newScale <= 0) {
        setFitExtent(roomAcross());
        setFitting(true);
    } else {
        setZoom(newScale);
    }
    // Let the scroll area take the view's new size now, then put the same strip point back under the anchor.
    QCoreApplication::sendPostedEvents(scrollArea, QEvent::LayoutRequest);
    // With strip point 400 under anchor 100, scale 2 puts the point at 800, so the bar goes to
    // 700. Without the layout step above, the bars would still hold their old ranges and cut such
    // a value short.
    const QPointF moved = toWidget(stripPoint) - QPointF(anchor);
    horizontal->setValue(qRound(moved.x()));
    vertical->setValue(qRound(moved.y()));
    Q_EMIT scaleChanged(scale());
}

bool StripImageWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (scrollArea && watched == scrollArea->viewport()) {
        if (event->type() == QEvent::Wheel) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            if (wheel->modifiers() & Qt::ControlModifier) {
                // One notch of a usual wheel is 120 units and changes the scale by 1.25: 240 gives
                // 2 steps and a factor of 1.5625, and -120 gives 0.8. Finer devices send parts of
                // a step.
                const double steps = wheel->angleDelta().y() / 120.0;
                if (steps != 0)
                    zoomTo(scale() * std::pow(1.25, steps), wheel->position().toPoint());
                // Taken even when there is no vertical turn, so that the view does not scroll
                // while Ctrl is held.
                return true;
            }
        } else if (event->type() == QEvent::Resize && fitting) {
            // A fitted strip follows the view's size; the event itself goes on to its usual
            // handling.
            setFitExtent(roomAcross());
        }
    }
    return QLabel::eventFilter(watched, event);
}
