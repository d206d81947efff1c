#pragma once

#include "dialogs/slitchoice.h"

#include <QDialog>

class QCheckBox;
class QDoubleSpinBox;
class QSpinBox;

// "Slit": a slit tilted at an angle, and one that moves from one position to another over the
// frames a file's conversion takes. Both apply from the next Start.
class SlitDialog : public QDialog {
    Q_OBJECT
public:
    // `extent`: the rows or columns the chosen file's frames have along the band's direction.
    SlitDialog(const SlitChoice& current, int extent, QWidget* parent = nullptr);
    SlitChoice chosen() const;

private:
    void update();

    QCheckBox* angled;
    QDoubleSpinBox* angle;
    QCheckBox* moves;
    QSpinBox* from;
    QSpinBox* to;
};
