#pragma once

#include "controllers/stripdocument.h"

#include <QLabel>
#include <QRect>
#include <QTimer>

#include <optional>
#include <vector>

class QPainter;
class QScrollArea;

#include <opencv2/core/mat.hpp>

// The strip's view: shows the document's strip at its natural size or zoomed, and nothing else. Its
// size and repaint follow the strip at display rate, new rows or columns only, and painting scales
// only the exposed part.
class StripImageWidget : public QLabel {
    Q_OBJECT
public:
    explicit StripImageWidget(const StripDocument* document, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Zoom: a factor, or fitting the strip's extent across its growth axis into `fitExtent`
    // pixels (the view's). A strip longer than a widget may be is shown whole at a smaller scale.
    void setZoom(double factor);
    // Back to 100 % for a new strip, unless fitting, which is a way of seeing any strip.
    void resetZoom();
    void setFitting(bool fit);
    void setFitExtent(int pixels);
    bool isFitting() const { return fitting; }
    // The scale the strip is shown at.
    double scale() const;
    // Where strip pixel coordinates land in the widget, and back.
    QPointF toWidget(QPointF stripPoint) const;
    QPointF toStrip(QPointF widgetPoint) const;
    static constexpr double minimumZoom = 1.0 / 64;
    static constexpr double maximumZoom = 32;

    // The scroll area the view sits in: zooming keeps a point in place, Ctrl + wheel zooms around
    // the pointer, fitting follows the area's size, and auto-scroll follows the growing end.
    void attachTo(QScrollArea* area);
    // Zooms to `scale` (0: fit), keeping the strip point under `anchor` (viewport coordinates) in place.
    void zoomTo(double scale, QPoint anchor);
    void zoomBy(double factor);
    // Which way the strip grows and at which end: what fitting and auto-scroll go by.
    void setGrowth(Direction direction, AppendSide side);
    void setAutoScroll(bool follow) { autoScroll = follow; }

    // The frame and the time under a point of the view ("frame 1,234 · 0:41.133"), and the time
    // alone as Copy Time takes it (a clock time with its date and offset); empty off the strip.
    QString readoutAt(QPointF widgetPoint) const;
    QString timeAt(QPointF widgetPoint) const;
    // Markers: a line across the strip at a band, labelled with its time and, from the second on,
    // the difference to the one before (by frame). Shift + click drops one, or takes it away.
    void addMarkerAt(QPointF widgetPoint);
    void clearMarkers();
    // The time of the marker nearest a point along the strip; nothing without markers.
    std::optional<BandOrigin> markerNear(QPointF widgetPoint) const;
    // Each marker's label, in frame order.
    QStringList markerLabels() const;
    // Where each marker's label is drawn, in the widget: at the edge of the part in view, none
    // over another.
    std::vector<QRect> markerLabelBoxes() const;

    // Milliseconds between display updates while the strip grows.
    static constexpr int displayIntervalMs = 33;

Q_SIGNALS:
    void scaleChanged(double scale);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void noteBands(int lines, bool atFront);
    int roomAcross() const;
    void followGrowingEnd(int minimum, int maximum);
    void forgetStrip();
    void showChanges();
    void scaleMayHaveChanged();
    QSize shownStripSize() const;
    QPoint stripOrigin() const;
    // The row or column of the strip under a point; negative outside the strip.
    double offsetAt(QPointF widgetPoint) const;
    long long bandAt(QPointF widgetPoint) const;
    void dropStaleMarkers();
    void paintMarkers(QPainter& painter, const QRect& stripRect);
    std::vector<QRect> markerLabelBoxes(const QRect& stripRect) const;

    struct Marker {
        long long anchor; // stays with its band as bands join before it
        BandOrigin origin;
    };
    std::vector<Marker> markers;

    const StripDocument* document;
    QScrollArea* scrollArea = nullptr;
    Direction direction = Direction::Rows;
    AppendSide side = AppendSide::Standard;
    bool autoScroll = false;
    const StripBuffer& strip;
    QTimer displayTimer;
    QSize shownSize;
    double zoom = 1.0;
    bool fitting = false;
    int fitExtent = 0;
    double lastScale = 1.0;
    bool frontChanged = false;  // bands joined before the strip: everything shown moved
    int backBandsPending = 0;   // rows or columns joined after the strip since the last display
};
