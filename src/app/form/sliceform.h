#pragma once

#include "band/slicesettings.h"

#include <QObject>
#include <QString>

#include <opencv2/core/types.hpp>

class QComboBox;
class QLabel;
class QSpinBox;

// Where a strip comes from.
enum class SourceMode { File = 0, Camera = 1 };

// The form's band controls (Direction, Position, Width, Side) and the size they are limited by:
// the chosen file's frames, or the camera's pictures. Holds the band they choose.
class SliceForm : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QComboBox* direction;
        QSpinBox* position;
        QSpinBox* width;
        QComboBox* side;
        QLabel* sizeInfo;
    };

    SliceForm(const Controls& controls, QObject* parent = nullptr);

    const SliceSettings& band() const { return slice; }
    void setBandKind(BandKind kind) { slice.kind = kind; }
    // The frame size of a source, as last shown.
    cv::Size frameSize(SourceMode source) const { return source == SourceMode::File ? fileSize : cameraSize; }
    // The band's extent across the strip: the frame's height for rows, its width for columns.
    int extent(SourceMode source) const;

    // Shows a source's frame size ("Size: 640x480") and limits Position and Width by it.
    void showSize(int width, int height, SourceMode source);
    // The same for a size as OpenCV reports it: shown as a real number ("640.0").
    void showSize(double width, double height, SourceMode source);
    // Keeps the camera's size for when the camera is the source again, without showing it.
    void keepCameraSize(int width, int height) { cameraSize = cv::Size(std::max(width, 0), std::max(height, 0)); }
    // The source the form is for: Position's changes are limited by its size.
    void setSource(SourceMode source) { current = source; }
    // Limits Position and Width by a source's size.
    void limitTo(SourceMode source);
    // Puts Direction back to the band's: the change was refused.
    void keepDirection();
    // Takes the direction the control shows.
    void takeDirection(SourceMode source);

Q_SIGNALS:
    // Direction was changed to `direction`: takeDirection() or keepDirection() answers.
    void directionAsked(Direction direction);
    // Position or Width changed: the band is another from the next frame on.
    void bandMoved();
    // Side changed.
    void sideChanged();

private:
    void show(const QString& width, const QString& height, int wholeWidth, int wholeHeight, SourceMode source);

    Controls controls;
    SliceSettings slice;
    SourceMode current = SourceMode::File;
    cv::Size fileSize{1, 1};
    cv::Size cameraSize{1, 1};
};
