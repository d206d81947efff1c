#include "dialogs/camerachoice.h"

#include "cameraopener.h"
#include "controllers/settings.h"
#include "videocapturecamera.h"

#include <opencv2/videoio.hpp>

std::unique_ptr<LiveCamera> CameraChoice::open(const CameraChoice& choice)
{
    return VideoCaptureCamera::ifOpened(openCamera(choice.device.toStdString(), choice.width, choice.height, choice.fps));
}

CameraChoice CameraChoice::stored()
{
    Settings kept;
    CameraChoice choice;
    choice.device = kept.value(QStringLiteral("camera/device"), choice.device).toString();
    choice.width = kept.value(QStringLiteral("camera/width"), 0).toInt();
    choice.height = kept.value(QStringLiteral("camera/height"), 0).toInt();
    choice.fps = kept.value(QStringLiteral("camera/fps"), 0.0).toDouble();
    return choice;
}

void CameraChoice::store() const
{
    Settings kept;
    kept.setValue(QStringLiteral("camera/device"), device);
    kept.setValue(QStringLiteral("camera/width"), width);
    kept.setValue(QStringLiteral("camera/height"), height);
    kept.setValue(QStringLiteral("camera/fps"), fps);
}
