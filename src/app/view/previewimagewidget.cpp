/*
 * Keeps the matrix and shows it as a scaled pixmap; an empty picture, or one not of three 8-bit
 * channels, blanks the label.
 */
#include "view/previewimagewidget.h"

#include <QImage>
#include <QPixmap>

PreviewImageWidget::PreviewImageWidget(QWidget* parent) : QLabel(parent)
{
    setScaledContents(true);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void PreviewImageWidget::setImage(const cv::Mat& image)
{
    picture = image;
    if (picture.empty() || picture.type() != CV_8UC3) {
        setPixmap(QPixmap());
        return;
    }
    // The row step is passed on because matrix rows may be padded.
    const QImage view(picture.data, picture.cols, picture.rows, static_cast<int>(picture.step[0]),
                      QImage::Format_RGB888);
    setPixmap(QPixmap::fromImage(view));
}
