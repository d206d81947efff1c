#pragma once

#include "stripcomposer.h"

#include <QLabel>
#include <QRect>
#include <QTimer>

#include <opencv2/core/mat.hpp>

// The strip view: joins each frame's band to the strip (through StripComposer) and shows the strip,
// at its natural size or zoomed. A band costs only its own pixels; the view's size and repaint
// follow the strip at display rate, and painting scales only the exposed part.
class StripImageWidget : public QLabel {
    Q_OBJECT
public:
    explicit StripImageWidget(QWidget* parent = nullptr);

    // Appends the band [startCoord, startCoord + width) of `addingImage` (BGR): rows for axis 0,
    // columns otherwise; after the strip for append_side 0, before it otherwise. Returns false,
    // leaving the strip as it was, when the band has no pixels.
    bool addImgLine(const cv::Mat& addingImage, int startCoord = 0, int width = 1, int axis = 0,
                    int append_side = 0);
    // The same for a frame that converts only the band it is asked for (a decoded video frame).
    bool addBand(BandSource& frame, const SliceSettings& slice);
    void clear();
    // Makes room for `bands` more band rows or columns, so a long run never moves the strip.
    void reserve(int axis, int crossExtent, int bands, bool atFront);
    // Makes room for a run's bands up front (see StripComposer::reserveForFrames).
    void reserveForFrames(cv::Size frameSize, const SliceSettings& slice, long long frames);

    bool isEmpty() const { return composer.strip().isEmpty(); }
    // The strip, RGB. Pixels already in it are never rewritten, so a copy of this header stays
    // valid (and unchanged) while later bands are appended.
    cv::Mat image() const { return composer.strip().picture(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Zoom: a factor, or fitting the strip's extent across its growth axis into `fitExtent`
    // pixels (the view's). A strip longer than a widget may be is shown whole at a smaller scale.
    void setZoom(double factor);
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

    // Milliseconds between display updates while the strip grows.
    static constexpr int displayIntervalMs = 33;

Q_SIGNALS:
    void bandAppended();
    // A band could not be joined (the strip could not grow); the strip is as it was.
    void appendFailed(const QString& reason);
    void scaleChanged(double scale);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    template <typename Frame> bool join(Frame& frame, const SliceSettings& slice);
    void showChanges();
    void scaleMayHaveChanged();
    QSize shownStripSize() const;
    QPoint stripOrigin() const;

    StripComposer composer;
    const StripBuffer& strip = composer.strip();
    QTimer displayTimer;
    QSize shownSize;
    double zoom = 1.0;
    bool fitting = false;
    int fitExtent = 0;
    double lastScale = 1.0;
    bool frontChanged = false;  // bands joined before the strip: everything shown moved
    int backBandsPending = 0;   // rows or columns joined after the strip since the last display
};
