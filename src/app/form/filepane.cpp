/*
 * Keeps the chosen file and its first frame, so that the preview can be redrawn for each new band
 * without reading the file again.
 */
#include "form/filepane.h"

#include "band/bgrframe.h"
#include "view/pathlabel.h"
#include "view/previewimagewidget.h"
#include "view/slitoutline.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

FilePane::FilePane(QLabel* nameLabel, PreviewImageWidget* preview) : label(new PathLabel(nameLabel)), preview(preview) {}

FilePane::~FilePane() = default; // the label's PathLabel is its child

void FilePane::choose(const QString& path, const VideoProbe& probe)
{
    chosen = path;
    cv::Mat rgb;
    const cv::Mat first = toBgrFrame(probe.firstFrame);
    if (!first.empty())
        cv::cvtColor(first, rgb, cv::COLOR_BGR2RGB);
    // Assigned even when the probe gave no picture, so the previous file's frame cannot stay in
    // the preview's source.
    firstFrame = rgb;
    label->show(chosen);
}

void FilePane::forget()
{
    chosen.clear();
    label->show(QString());
    firstFrame.release();
}

void FilePane::showPreview(const SliceSettings& band, const SlitChoice& slit)
{
    if (firstFrame.empty())
        return;
    // Thick enough to survive the shrinking into the preview box.
    cv::Mat marked = firstFrame.clone();
    // A 150th of the longer side, but at least 2: 1920 pixels give 12, 200 give 1 and so 2. Only
    // the clone is marked, so old outlines do not pile up.
    const int thickness = std::max(2, std::max(marked.cols, marked.rows) / 150);
    SlitOutline::markSlit(marked, band, slit, cv::Scalar(255, 0, 0), thickness);
    preview->setImage(marked);
}
