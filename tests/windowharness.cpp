/*
 * Finds the window's widgets by name and reads its state afresh on each call, so a test can poll
 * these while the window works.
 */
#include "windowharness.h"

#include "controllers/stripdocument.h"
#include "controllers/videomaking.h"
#include "view/previewimagewidget.h"
#include "view/stripimagewidget.h"

StripImageWidget* WindowHarness::stripView() const
{
    return find<StripImageWidget>("w_strip");
}

PreviewImageWidget* WindowHarness::previewWidget() const
{
    return find<PreviewImageWidget>("w_preview");
}

cv::Mat WindowHarness::strip() const
{
    return window->document()->image();
}

bool WindowHarness::idle() const
{
    // All three signs must agree: an enabled first button with another label is not idle.
    return start()->isEnabled() && start()->text() == QLatin1String("Start") && !stop()->isEnabled();
}

bool WindowHarness::makingVideo() const
{
    return window->fileRun->video().isRunning();
}
