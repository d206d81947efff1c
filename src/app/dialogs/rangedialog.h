#pragma once

#include "run/scan.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// "Range": the frames of the chosen file that a conversion takes: from, to, and every how many.
class RangeDialog : public QDialog {
    Q_OBJECT
public:
    RangeDialog(const FrameRange& current, QWidget* parent = nullptr);
    FrameRange chosen() const;

    // A bound as the dialog and the command line write it: "300f" or seconds.
    static QString boundText(const std::optional<FrameRange::Bound>& bound);

private:
    void update();

    QLineEdit* from;
    QLineEdit* to;
    QSpinBox* step;
    QLabel* why; // why OK cannot be pressed; empty when it can
    QDialogButtonBox* buttons;
};
