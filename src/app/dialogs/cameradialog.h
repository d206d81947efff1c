#pragma once

#include "dialogs/camerachoice.h"
#include "source/cameradevices.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

// "Camera": which camera Connect opens, and the size and rate to ask of it.
class CameraDialog : public QDialog {
    Q_OBJECT
public:
    CameraDialog(const CameraChoice& current, const std::vector<CameraDevice>& cameras, QWidget* parent = nullptr);
    CameraChoice chosen() const;

private:
    QSpinBox* addSizeBox(const char* name, int value);

    QComboBox* device;
    QSpinBox* width;
    QSpinBox* height;
    QDoubleSpinBox* fps;
};
