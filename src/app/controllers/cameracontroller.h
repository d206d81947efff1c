#pragma once

#include "dialogs/camerachoice.h"
#include "record/framequeue.h"
#include "source/livecamera.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class CameraCapture;
class GuiLink;
class QPushButton;
class QWidget;

// The window's camera connection: starts and ends captures (one camera open at a time), keeps
// the Connect button saying where the connection stands, tells the user why one ended, and tells
// the window, on the GUI thread, what the current one reports. Reports of a connection that has
// been ended or replaced are never told.
class CameraController : public QObject {
    Q_OBJECT
public:
    // Opens the chosen camera, on the capture's thread; nothing when it cannot be opened.
    using Opener = std::function<std::unique_ptr<LiveCamera>(const CameraChoice&)>;

    // `connectButton` is the form's Connect button; messages open over `window`.
    CameraController(QPushButton* connectButton, QWidget* window);
    // Joins the capture under way, which lets go of the camera.
    ~CameraController() override;

    // Tests put another source in the camera's place.
    void setOpener(Opener open) { opener = std::move(open); }
    // Starts connecting to `choice`; false, with the reason told, when the device is refused
    // before anything is opened (a path that is no camera).
    bool connectTo(const CameraChoice& choice);
    // Ends the connection; the camera is let go of on the capture's thread.
    void disconnect();
    // A picture of the connection is shown: the button offers Disconnect, except while a
    // recording runs.
    void showLive(bool recording);
    bool isConnected() const { return connected; }
    // A capture is still running or letting go of the camera; once none is, no report of an
    // earlier connection is left to come.
    bool isCapturing() const { return capture != nullptr; }
    std::size_t framesWaiting() const;
    // Pictures dropped by the current connection because the window could not keep up.
    long long droppedFrames() const;

Q_SIGNALS:
    void sizeKnown(int width, int height);
    // A picture (BGR) has come; taken from the queue, one for each.
    void pictureArrived(const FrameRecord& record);
    // The connection has ended by itself: the camera could not be opened, or stopped sending
    // pictures. The user is told once the window has taken it in.
    void cannotOpen();
    void lost();

private:
    void showDisconnected();

    QPushButton* button;
    QWidget* window;
    std::shared_ptr<GuiLink> link;
    Opener opener;
    // The capture under way, or the last one until it has let go of the camera.
    std::unique_ptr<CameraCapture> capture;
    CameraChoice choice;
    int number = 0; // of the current connection: reports of earlier ones are let go
    bool connected = false;
};
