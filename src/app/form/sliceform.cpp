/*
 * Keeps a SliceSettings in step with the band controls and limits Position and Width by the frame
 * size of a source. Position, Width and Side are taken at once and then announced, but Direction
 * is only asked for and waits for takeDirection or keepDirection. Each source has its own stored
 * size, written by show and read back by limitTo through extent.
 */
#include "form/sliceform.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace {
// Drops the fraction and writes .0 in its place: 640.7 gives 640.0. Negative, infinite and NaN
// values give 0.0.
QString realNumberText(double value)
{
    const double whole = std::isfinite(value) ? std::max(0.0, std::trunc(value)) : 0.0;
    return QString::number(static_cast<long long>(whole)) + QStringLiteral(".0");
}

int wholeSize(double value)
{
    // The clamp comes before the cast because converting a double beyond int's range is undefined;
    // 1e9 still fits. NaN and infinity become 0.
    return std::isfinite(value) ? static_cast<int>(std::clamp(value, 0.0, 1e9)) : 0;
}
} // namespace

SliceForm::SliceForm(const Controls& given, QObject* parent) : QObject(parent), controls(given)
{
    connect(controls.direction, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        Q_EMIT directionAsked(index == 0 ? Direction::Rows : Direction::Columns);
    });
    connect(controls.position, qOverload<int>(&QSpinBox::valueChanged), this, [this](int position) {
        slice.position = position;
        // The room for Width depends on Position, so it is set before bandMoved is emitted. If
        // that lowers Width, its own handler emits bandMoved as well, and listeners may hear it
        // twice.
        limitTo(current);
        Q_EMIT bandMoved();
    });
    connect(controls.width, qOverload<int>(&QSpinBox::valueChanged), this, [this](int width) {
        slice.width = width;
        Q_EMIT bandMoved();
    });
    connect(controls.side, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        slice.side = index == 0 ? AppendSide::Standard : AppendSide::Invert;
        Q_EMIT sideChanged();
    });
}

// For a frame of 640x480 this is 480 with rows and 640 with columns.
int SliceForm::extent(SourceMode source) const
{
    const cv::Size size = frameSize(source);
    return slice.direction == Direction::Rows ? size.height : size.width;
}

void SliceForm::showSize(int width, int height, SourceMode source)
{
    show(QString::number(width), QString::number(height), std::max(width, 0), std::max(height, 0), source);
}

void SliceForm::showSize(double width, double height, SourceMode source)
{
    show(realNumberText(width), realNumberText(height), wholeSize(width), wholeSize(height), source);
}

void SliceForm::show(const QString& width, const QString& height, int wholeWidth, int wholeHeight, SourceMode source)
{
    controls.sizeInfo->setText(QStringLiteral("Size: ") + width + QStringLiteral("x") + height);
    (source == SourceMode::File ? fileSize : cameraSize) = cv::Size(wholeWidth, wholeHeight);
    // Comes after the size is stored, since the limits are worked out from the stored one.
    limitTo(source);
}

void SliceForm::limitTo(SourceMode source)
{
    // A source of no size still keeps Position at 0 and Width at 1 or more.
    const int across = extent(source);
    // An extent of 480 allows positions 0 to 479. Position is limited first: a lower maximum can
    // pull its value down, and the next line reads that value.
    controls.position->setMaximum(std::max(0, across - 1));
    controls.width->setMaximum(std::max(1, across - controls.position->value() + 1));
}

void SliceForm::keepDirection()
{
    // Without the blocker, putting the index back would emit directionAsked again. The cast needs
    // the values of Direction to match the order of the control's entries.
    const QSignalBlocker keep(controls.direction);
    controls.direction->setCurrentIndex(static_cast<int>(slice.direction));
}

void SliceForm::takeDirection(SourceMode source)
{
    slice.direction = controls.direction->currentIndex() == 0 ? Direction::Rows : Direction::Columns;
    // The other side of the frame counts now: at 640x480, going from columns to rows pulls a
    // position of 600 down to 479, which emits bandMoved.
    limitTo(source);
}
