/*
 * Shows a camera choice as a form and reads the edited choice back with chosen(). It neither opens
 * a camera nor stores anything; that is left to the caller. Each entry of the device list carries
 * the device string as its data, and the label beside it is only for display.
 */
#include "dialogs/cameradialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

// addSizeBox() is called while members are still being initialised. That works because the QDialog
// base is already built and the function uses no member fields; it must stay so.
CameraDialog::CameraDialog(const CameraChoice& current, const std::vector<CameraDevice>& cameras, QWidget* parent)
    : QDialog(parent), device(new QComboBox(this)), width(addSizeBox("sb_camera_width", current.width)),
      height(addSizeBox("sb_camera_height", current.height)), fps(new QDoubleSpinBox(this))
{
    setObjectName(QStringLiteral("d_camera"));
    setWindowTitle(QStringLiteral("Camera"));
    device->setObjectName(QStringLiteral("cb_camera_device"));
    device->addItem(QStringLiteral("Default camera (0)"), QStringLiteral("0"));
    for (const CameraDevice& camera : cameras)
        device->addItem(QStringLiteral("%1 (%2)").arg(camera.name, camera.path), camera.path);
    // A current device that is not listed, such as an unplugged one, gets an entry of its own.
    // Accepting the dialog then keeps it, and the index looked up next is never -1.
    if (device->findData(current.device) < 0)
        device->addItem(current.device, current.device);
    device->setCurrentIndex(device->findData(current.device));
    fps->setObjectName(QStringLiteral("sb_camera_fps"));
    // The range is set before the value, because the box's default maximum of 99.99 would cut a
    // rate of 120.
    fps->setRange(0, 1000);
    fps->setDecimals(2);
    // Qt shows this text in place of the minimum, here 0, which is also what CameraChoice takes as
    // "not asked for".
    fps->setSpecialValueText(QStringLiteral("the camera's own"));
    fps->setValue(current.fps);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Camera"), device);
    form->addRow(QStringLiteral("Width"), width);
    form->addRow(QStringLiteral("Height"), height);
    form->addRow(QStringLiteral("Frames per second"), fps);
    form->addRow(new QLabel(QStringLiteral("A camera connected now takes these at its next Connect."), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

QSpinBox* CameraDialog::addSizeBox(const char* name, int value)
{
    auto* box = new QSpinBox(this);
    box->setObjectName(QLatin1String(name));
    // As with the rate, this precedes setValue(): a spin box stops at 99 by default, so a width of
    // 1920 would be lost.
    box->setRange(0, 7680);
    box->setSpecialValueText(QStringLiteral("the camera's own"));
    box->setValue(value);
    return box;
}

CameraChoice CameraDialog::chosen() const
{
    CameraChoice choice;
    choice.device = device->currentData().toString();
    // A size is asked for whole or not at all.
    if (width->value() > 0 && height->value() > 0) {
        // With 1280 entered and the height left at 0, neither is copied and the choice keeps its
        // defaults, 0 by 0.
        choice.width = width->value();
        choice.height = height->value();
    }
    choice.fps = fps->value();
    return choice;
}
