#pragma once

#include "band/slicesettings.h"
#include "dialogs/slitchoice.h"
#include "source/videoprobe.h"

#include <QString>

#include <opencv2/core/mat.hpp>

class PathLabel;
class PreviewImageWidget;
class QLabel;

// The form's file side: the chosen file, its name in the form, its first frame in the preview
// with the band outlined as the camera's preview outlines it.
class FilePane {
public:
    FilePane(QLabel* nameLabel, PreviewImageWidget* preview);
    ~FilePane();
    FilePane(const FilePane&) = delete;
    FilePane& operator=(const FilePane&) = delete;

    // Empty: none chosen.
    const QString& path() const { return chosen; }
    // A file read well becomes the chosen one.
    void choose(const QString& path, const VideoProbe& probe);
    void forget();
    // The first frame in the preview, `band` (at `slit`'s angle, or moving) outlined; nothing
    // without a file.
    void showPreview(const SliceSettings& band, const SlitChoice& slit);

private:
    QString chosen;
    PathLabel* label;
    PreviewImageWidget* preview;
    cv::Mat firstFrame; // RGB, unmarked
};
