#pragma once

#include <QLabel>

#include <opencv2/core/mat.hpp>

// Shows one picture stretched to the preview box, whatever its aspect ratio.
class PreviewImageWidget : public QLabel {
    Q_OBJECT
public:
    explicit PreviewImageWidget(QWidget* parent = nullptr);

    // `image` is RGB; it is kept, so the caller may hand over a picture it no longer needs.
    void setImage(const cv::Mat& image);
    cv::Mat image() const { return picture; }

private:
    cv::Mat picture;
};
