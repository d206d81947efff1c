/*
 * Opens the camera that a choice describes and keeps the choice in the settings between runs.
 * store() and stored() share four keys, which must stay the same in both.
 */
#include "camerachoice.h"

#include <QSettings>

#include <opencv2/videoio.hpp>

std::unique_ptr<cv::VideoCapture> CameraChoice::open(const CameraChoice& choice)
{
    auto capture = std::make_unique<cv::VideoCapture>();
#ifdef __linux__
    const int backend = cv::CAP_V4L2;
#else
    const int backend = cv::CAP_ANY;
#endif
    try {
        bool isNumber = false;
        // Text that reads as a whole number, such as 0, is a camera index; anything else, such as
        // /dev/video0, is passed on as a name.
        const int index = choice.device.toInt(&isNumber);
        if (isNumber)
            capture->open(index, backend);
        else
            capture->open(choice.device.toStdString(), backend);
        if (capture->isOpened()) {
            // Zero means no wish. The size is requested only when both sides are given.
            if (choice.width > 0 && choice.height > 0) {
                capture->set(cv::CAP_PROP_FRAME_WIDTH, choice.width);
                capture->set(cv::CAP_PROP_FRAME_HEIGHT, choice.height);
            }
            if (choice.fps > 0)
                capture->set(cv::CAP_PROP_FPS, choice.fps);
        }
    } catch (const cv::Exception&) {
    }
    // Not null even after a failure, so the caller has to ask isOpened().
    return capture;
}

CameraChoice CameraChoice::stored()
{
    QSettings kept(QStringLiteral("varnel"), QStringLiteral("varnel"));
    CameraChoice choice;
    choice.device = kept.value(QStringLiteral("camera/device"), choice.device).toString();
    choice.width = kept.value(QStringLiteral("camera/width"), 0).toInt();
    choice.height = kept.value(QStringLiteral("camera/height"), 0).toInt();
    choice.fps = kept.value(QStringLiteral("camera/fps"), 0.0).toDouble();
    return choice;
}

void CameraChoice::store() const
{
    QSettings kept(QStringLiteral("varnel"), QStringLiteral("varnel"));
    kept.setValue(QStringLiteral("camera/device"), device);
    kept.setValue(QStringLiteral("camera/width"), width);
    kept.setValue(QStringLiteral("camera/height"), height);
    kept.setValue(QStringLiteral("camera/fps"), fps);
}
