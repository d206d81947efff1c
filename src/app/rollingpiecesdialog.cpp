/*
 * Edits the rolling pieces settings: the fields start from the current ones, and chosen() reads
 * them back after acceptance. Each change of the switch or the file name runs update(), which
 * decides what is enabled, whether OK can be pressed and what the example line says. An accepted
 * dialog therefore has either the pieces switched off or a usable file name.
 */
#include "rollingpiecesdialog.h"

#include "piecewriter.h"
#include "stripwriter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

RollingPiecesDialog::RollingPiecesDialog(const RollingPieces& current, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("d_rolling_pieces"));
    setWindowTitle(QStringLiteral("Rolling Pieces"));
    auto* form = new QFormLayout(this);
    enabled = new QCheckBox(QStringLiteral("Write a camera recording in pieces while it records"), this);
    enabled->setObjectName(QStringLiteral("cb_rolling_pieces"));
    enabled->setChecked(current.enabled);
    form->addRow(enabled);

    length = new QSpinBox(this);
    length->setObjectName(QStringLiteral("sb_rolling_length"));
    // The spin box clamps, so a current length of 0 is shown, and returned, as 1.
    length->setRange(1, 9999);
    length->setValue(current.length);
    unit = new QComboBox(this);
    unit->setObjectName(QStringLiteral("cb_rolling_unit"));
    unit->addItems({QStringLiteral("seconds"), QStringLiteral("minutes"), QStringLiteral("hours")});
    // The index is the enum's value, here and in chosen(), so the entries must stay in the order
    // of RollingPieces::Unit.
    unit->setCurrentIndex(static_cast<int>(current.unit));
    auto* every = new QHBoxLayout;
    every->addWidget(length);
    every->addWidget(unit);
    every->addStretch();
    form->addRow(QStringLiteral("A piece every"), every);

    output = new QLineEdit(QDir::toNativeSeparators(current.output), this);
    output->setObjectName(QStringLiteral("le_rolling_output"));
    output->setMinimumWidth(320);
    auto* choose = new QPushButton(QStringLiteral("Choose\u2026"), this);
    choose->setObjectName(QStringLiteral("b_rolling_output"));
    auto* files = new QHBoxLayout;
    files->addWidget(output);
    files->addWidget(choose);
    form->addRow(QStringLiteral("Files"), files);
    example = new QLabel(this);
    example->setObjectName(QStringLiteral("l_rolling_example"));
    example->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString(), example);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    connect(choose, &QPushButton::clicked, this, &RollingPiecesDialog::chooseOutput);
    connect(enabled, &QCheckBox::toggled, this, &RollingPiecesDialog::update);
    connect(output, &QLineEdit::textChanged, this, &RollingPiecesDialog::update);
    // The fields were filled before the signals were connected, so the first state has to be set
    // by hand.
    update();
}

RollingPieces RollingPiecesDialog::chosen() const
{
    RollingPieces pieces;
    pieces.enabled = enabled->isChecked();
    // Trimmed just as in update(), so the name returned is the one that was checked.
    pieces.output = QDir::fromNativeSeparators(output->text().trimmed());
    pieces.length = length->value();
    pieces.unit = static_cast<RollingPieces::Unit>(unit->currentIndex());
    return pieces;
}

void RollingPiecesDialog::chooseOutput()
{
    // The name picked is a pattern from which each piece's own name is made with its time, so a
    // question about overwriting that very file would mislead.
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Rolling Pieces"), output->text(),
                                                        stripFormatFilters(), nullptr,
                                                        QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    // Setting the text triggers update(), which checks the new name. A cancelled dialog returns an
    // empty name and leaves the field alone.
    if (!chosen.isEmpty())
        output->setText(QDir::toNativeSeparators(chosen));
}

void RollingPiecesDialog::update()
{
    const QString name = QDir::fromNativeSeparators(output->text().trimmed());
    // Both parts are needed: /data/run.png passes, while run.png fails for lack of a folder and
    // /data/run for lack of a format.
    const bool named = QFileInfo(name).isAbsolute() && stripFormatForPath(name).has_value();
    // The Choose button is not a member and is found by its object name, which must match the one
    // given in the constructor.
    for (QWidget* widget : std::initializer_list<QWidget*>{length, unit, output, findChild<QPushButton*>(QStringLiteral("b_rolling_output"))})
        widget->setEnabled(enabled->isChecked());
    // While the pieces are off the name does not matter, so they can be switched off even with an
    // unusable one.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!enabled->isChecked() || named);
    // The example uses the time of the last change, so it does not tick along while the dialog
    // stays open.
    example->setText(!enabled->isChecked() ? QString()
                     : named ? QStringLiteral("The first piece of a recording started now: %1")
                                   .arg(QFileInfo(PieceWriter::nameFor(name, QDateTime::currentDateTime())).fileName())
                             : QStringLiteral("A full path ending in .png, .jpg, .jp2, .gif or .tif"));
}
