/*
 * Runs the window's camera connection and turns what the capture's thread reports into signals on
 * the GUI thread. connectTo() numbers each attempt; events cross over through the GuiLink and have
 * no effect once their number is out of date. disconnect() asks the capture to stop without
 * waiting for it: the object stays until its own ending, a newer connection or the destructor
 * takes it.
 */
#include "controllers/cameracontroller.h"

#include "controllers/guilink.h"
#include "dialogs/notice.h"
#include "record/cameracapture.h"
#include "source/cameradevices.h"

#include <QDir>
#include <QPushButton>

#include <cstdio>

CameraController::CameraController(QPushButton* connectButton, QWidget* window)
    : QObject(window), button(connectButton), window(window), link(GuiLink::create(this)), opener(CameraChoice::open)
{
}

CameraController::~CameraController()
{
    link->cut(); // a capture waiting for this thread is let go, then joined
    capture.reset();
}

bool CameraController::connectTo(const CameraChoice& chosen)
{
    const int current = ++number;
    choice = chosen;
    if (const QString problem = cameraDeviceProblem(choice.device); !problem.isEmpty()) {
        showDisconnected();
        Notice::error(window, QStringLiteral("Camera"), QStringLiteral("Cannot open the camera %1: %2.")
                                                            .arg(QDir::toNativeSeparators(choice.device), problem));
        return false;
    }
    connected = true;
    button->setEnabled(false);
    button->setText(QStringLiteral("Connecting..."));
    // The numbers are compared when an event runs on the GUI thread, not when it is posted. If
    // connection 4 begins while a picture of connection 3 is on its way, 3 no longer equals 4 and
    // the picture is not delivered.
    const auto mine = [this, current] { return current == number; };
    CameraCapture::Events events;
    events.opened = [this, mine, link = link](cv::Size size) {
        // Shown before any picture is queued, so the limits are the camera's when its pictures come.
        return link->runAndWait([&] {
            // An outdated connection emits nothing, yet its waiting thread is still released.
            if (mine())
                Q_EMIT sizeKnown(size.width, size.height);
        });
    };
    events.frameQueued = [this, mine, link = link] {
        link->post([this, mine] {
            FrameRecord record;
            // Takes at most one picture, as one call is posted for each picture queued. Those
            // still waiting after disconnect() are not delivered.
            if (mine() && capture && !capture->isStopped() && capture->takeFrame(record))
                Q_EMIT pictureArrived(record);
        });
    };
    events.cannotOpen = [this, mine, link = link] {
        link->post([this, mine] {
            // `connected` is already false after disconnect(), so a failure that arrives later is
            // not reported to the user.
            if (!mine() || !connected)
                return;
            disconnect();
            showDisconnected();
            Q_EMIT cannotOpen();
            Notice::error(window, QStringLiteral("Camera"), QStringLiteral("Cannot open the camera %1: %2.")
                                                                .arg(QDir::toNativeSeparators(choice.device),
                                                                     cameraOpenFailure(choice.device)));
        });
    };
    events.lost = [this, mine, link = link] {
        link->post([this, mine] {
            if (!mine() || !connected)
                return;
            disconnect();
            Q_EMIT lost();
            showDisconnected();
            Notice::error(window, QStringLiteral("Camera"), QStringLiteral("The camera stopped delivering pictures and was "
                                                                           "disconnected. The strip is kept."));
        });
    };
    events.ended = [this, mine, link = link] {
        // Its thread has let go of the camera and has nothing left to do: join it.
        link->post([this, mine] {
            // By now a newer connection may have put its own capture here and taken the old one
            // over; a late ending must not destroy the newer one.
            if (mine())
                capture.reset();
        });
    };
    // The previous capture, if it still holds the camera, is let go of first, on the new one's thread.
    capture = std::make_unique<CameraCapture>([open = opener, choice = choice] { return open(choice); },
                                              std::move(events), std::move(capture), 2000, stdout);
    // True means that the attempt has begun. Whether the camera opens is told later, by sizeKnown
    // or cannotOpen.
    return true;
}

void CameraController::disconnect()
{
    if (capture)
        capture->stop();
    // The button is not enabled here; showDisconnected() does that.
    connected = false;
    button->setText(QStringLiteral("Connect"));
}

void CameraController::showDisconnected()
{
    button->setText(QStringLiteral("Connect"));
    button->setEnabled(true);
}

void CameraController::showLive(bool recording)
{
    button->setText(QStringLiteral("Disconnect"));
    // Disabled while recording, so a click cannot end the connection under it.
    button->setEnabled(!recording);
}

std::size_t CameraController::framesWaiting() const
{
    // There is no capture before the first connection, nor after an ending has released it.
    return capture ? capture->framesWaiting() : 0;
}

long long CameraController::droppedFrames() const
{
    return capture ? capture->droppedFrames() : 0;
}
