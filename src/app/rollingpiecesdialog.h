#pragma once

#include "rollingpieces.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// "Rolling Pieces": whether a camera recording is also written as files while it records, every
// how long, and the name the files are made from, with the name the next piece would have.
class RollingPiecesDialog : public QDialog {
    Q_OBJECT
public:
    RollingPiecesDialog(const RollingPieces& current, QWidget* parent = nullptr);
    RollingPieces chosen() const;

private:
    void chooseOutput();
    void update();

    QCheckBox* enabled;
    QSpinBox* length;
    QComboBox* unit;
    QLineEdit* output;
    QLabel* example;
    QDialogButtonBox* buttons;
};
