/*
 * Edits a SlitChoice: a tilt and a movement, each behind its own check box and independent of the
 * other. The check boxes decide which inputs are enabled, through update(), and chosen() turns the
 * widgets back into a SlitChoice. A missing tilt is NaN outside the dialog and an unticked box
 * inside it, so both ends translate between the two.
 */
#include "dialogs/slitdialog.h"

#include "run/scanfields.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

#include <algorithm>

SlitDialog::SlitDialog(const SlitChoice& current, int extent, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("d_slit"));
    setWindowTitle(QStringLiteral("Slit"));
    auto* form = new QFormLayout(this);
    angled = new QCheckBox(QStringLiteral("Tilt the slit"), this);
    angled->setObjectName(QStringLiteral("cb_slit_angled"));
    angled->setChecked(current.isAngled());
    form->addRow(angled);
    angle = new QDoubleSpinBox(this);
    angle->setObjectName(QStringLiteral("sb_slit_angle"));
    const ScanField& degrees = ScanFields::option(QStringLiteral("angle"));
    angle->setRange(static_cast<double>(degrees.minimum), static_cast<double>(degrees.maximum));
    // Set before the value, which is rounded to it: 12.34 becomes 12.3.
    angle->setDecimals(1);
    angle->setSuffix(QStringLiteral("°"));
    // NaN cannot be shown in the box, so a slit without a tilt starts at 0.
    angle->setValue(current.isAngled() ? current.angle : 0);
    form->addRow(QStringLiteral("Angle"), angle);
    form->addRow(new QLabel(QStringLiteral("Counter-clockwise from the horizontal. The slit turns about where it\n"
                                           "crosses the frame's centre line at Position."), this));

    moves = new QCheckBox(QStringLiteral("Move the slit over the run"), this);
    moves->setObjectName(QStringLiteral("cb_slit_moves"));
    moves->setChecked(current.moves);
    form->addRow(moves);
    // Positions count from 0, so 1080 rows give 0 to 1079. An extent of 0 gives 0 instead of -1,
    // which would make the clamp's bounds invalid.
    const int last = std::max(0, extent - 1);
    const auto positionBox = [&](const char* name, int value) {
        auto* box = new QSpinBox(this);
        box->setObjectName(QLatin1String(name));
        box->setRange(0, last);
        // A position from a larger frame moves to the last one here: 1500 becomes 1079 with 1080
        // rows.
        box->setValue(std::clamp(value, 0, last));
        return box;
    };
    from = positionBox("sb_slit_from", current.from);
    // Neither box limits the other, so the slit may also move from a higher position to a lower
    // one.
    to = positionBox("sb_slit_to", current.to);
    form->addRow(QStringLiteral("From position"), from);
    form->addRow(QStringLiteral("To position"), to);
    form->addRow(new QLabel(QStringLiteral("From the first frame taken to the last, in a straight line;\n"
                                           "Position is not used meanwhile."), this));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    connect(angled, &QCheckBox::toggled, this, &SlitDialog::update);
    connect(moves, &QCheckBox::toggled, this, &SlitDialog::update);
    // The boxes were ticked before the connections were made, so the inputs are matched to them
    // once here.
    update();
}

void SlitDialog::update()
{
    angle->setEnabled(angled->isChecked());
    from->setEnabled(moves->isChecked());
    to->setEnabled(moves->isChecked());
}

SlitChoice SlitDialog::chosen() const
{
    SlitChoice choice;
    // Left at NaN when unticked; a ticked box at 0 is still a tilt, of 0 degrees.
    if (angled->isChecked())
        choice.angle = angle->value();
    choice.moves = moves->isChecked();
    // Given back even when the slit does not move, so the positions are there if the dialog is
    // opened with this choice again.
    choice.from = from->value();
    choice.to = to->value();
    return choice;
}
