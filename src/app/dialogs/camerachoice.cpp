/*
 * Opens the camera a choice describes and carries the choice between sessions through the
 * settings. stored() and store() use the same four keys, so a new field has to be added to both to
 * survive a restart.
 */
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
    choice.device = kept.read(Settings::Kept::CameraDevice).toString();
    // A kept value that is not a number converts to 0, which stands for the camera's own.
    choice.width = kept.read(Settings::Kept::CameraWidth).toInt();
    choice.height = kept.read(Settings::Kept::CameraHeight).toInt();
    choice.fps = kept.read(Settings::Kept::CameraFps).toDouble();
    return choice;
}

void CameraChoice::store() const
{
    Settings kept;
    kept.write(Settings::Kept::CameraDevice, device);
    kept.write(Settings::Kept::CameraWidth, width);
    kept.write(Settings::Kept::CameraHeight, height);
    kept.write(Settings::Kept::CameraFps, fps);
}
