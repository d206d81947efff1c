/*
 * Edits a RollingPieces in two parts of the same shape, pieces and snapshots, each with a check
 * box, a length with its unit, and a file name. addEvery() and addFile() build the rows for both
 * and hand back the widgets. Toggling a part or editing a name leads to update(), which enables
 * the rows, decides whether OK can be pressed and renews the example. chosen() then reads the
 * widgets back into a RollingPieces.
 */
#include "dialogs/rollingpiecesdialog.h"

#include "output/piecewriter.h"
#include "output/stripwriter.h"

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

namespace {
// The fields show native separators; the rest of the code gets the path with forward slashes and
// without spaces around it.
QString pathIn(const QLineEdit* field)
{
    return QDir::fromNativeSeparators(field->text().trimmed());
}

// A relative path is refused even when its extension is known: "night.png" alone does not pass, as
// it would depend on the working directory.
bool namesAStrip(const QString& path)
{
    return QFileInfo(path).isAbsolute() && stripFormatForPath(path).has_value();
}
} // namespace

RollingPiecesDialog::RollingPiecesDialog(const RollingPieces& current, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("d_rolling_pieces"));
    setWindowTitle(QStringLiteral("Rolling Pieces"));
    auto* form = new QFormLayout(this);
    enabled = new QCheckBox(QStringLiteral("Write a camera recording in pieces while it records"), this);
    enabled->setObjectName(QStringLiteral("cb_rolling_pieces"));
    enabled->setChecked(current.enabled);
    form->addRow(enabled);
    pieceEvery = addEvery(form, QStringLiteral("A piece every"), QStringLiteral("rolling"), current.length, current.unit);
    pieceFile = addFile(form, QStringLiteral("Files"), QStringLiteral("rolling"), current.output);
    example = new QLabel(this);
    example->setObjectName(QStringLiteral("l_rolling_example"));
    example->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString(), example);

    snapshots = new QCheckBox(QStringLiteral("Write the strip as it stands to one file while it is made"), this);
    snapshots->setObjectName(QStringLiteral("cb_snapshot"));
    snapshots->setChecked(current.snapshots);
    form->addRow(snapshots);
    snapshotEvery = addEvery(form, QStringLiteral("Every"), QStringLiteral("snapshot"), current.snapshotLength,
                             current.snapshotUnit);
    snapshotFile = addFile(form, QStringLiteral("File"), QStringLiteral("snapshot"), current.snapshotOutput);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    // Both buttons share one method; the captured this is enough, as the path fields are members
    // set above.
    connect(pieceFile.choose, &QPushButton::clicked, this, [this] { chooseOutput(pieceFile.path, QStringLiteral("Rolling Pieces")); });
    connect(snapshotFile.choose, &QPushButton::clicked, this, [this] { chooseOutput(snapshotFile.path, QStringLiteral("Snapshot")); });
    for (QCheckBox* box : {enabled, snapshots})
        connect(box, &QCheckBox::toggled, this, &RollingPiecesDialog::update);
    for (QLineEdit* field : {pieceFile.path, snapshotFile.path})
        connect(field, &QLineEdit::textChanged, this, &RollingPiecesDialog::update);
    // The initial values were set before the connections, so the first state has to be worked out
    // here.
    update();
}

// Adds a number box and a unit box as one row. The name goes into the object names: "rolling"
// gives sb_rolling_length and cb_rolling_unit. The dialog owns the widgets; the returned struct
// only points to them.
RollingPiecesDialog::Every RollingPiecesDialog::addEvery(QFormLayout* form, const QString& label, const QString& name,
                                                         int length, RollingPieces::Unit unit)
{
    Every every{new QSpinBox(this), new QComboBox(this)};
    every.length->setObjectName(QStringLiteral("sb_%1_length").arg(name));
    // Must come before setValue(): a spin box stops at 99 by default, so a length of 500 would be
    // cut.
    every.length->setRange(1, 9999);
    every.length->setValue(length);
    every.unit->setObjectName(QStringLiteral("cb_%1_unit").arg(name));
    // The order must match RollingPieces::Unit, because the index is cast to the enum in chosen()
    // and from it below.
    every.unit->addItems({QStringLiteral("seconds"), QStringLiteral("minutes"), QStringLiteral("hours")});
    every.unit->setCurrentIndex(static_cast<int>(unit));
    // "Every 1 minute", "Every 2 minutes": the units follow the number.
    const auto agree = [unitBox = every.unit](int number) {
        const QStringList units = number == 1 ? QStringList{QStringLiteral("second"), QStringLiteral("minute"), QStringLiteral("hour")}
                                              : QStringList{QStringLiteral("seconds"), QStringLiteral("minutes"), QStringLiteral("hours")};
        // Renames the entries in place instead of refilling the box, which would lose the unit
        // selected.
        for (int k = 0; k < units.size(); ++k)
            unitBox->setItemText(k, units.at(k));
    };
    // The value was set before the connection below, so the first wording is chosen by hand: 1
    // gives "hour", 2 gives "hours".
    agree(length);
    // The lambda holds a copy of the combo box pointer, so it still works after the local struct
    // is gone.
    connect(every.length, qOverload<int>(&QSpinBox::valueChanged), this, agree);
    auto* row = new QHBoxLayout;
    row->addWidget(every.length);
    row->addWidget(every.unit);
    row->addStretch();
    form->addRow(label, row);
    return every;
}

RollingPiecesDialog::File RollingPiecesDialog::addFile(QFormLayout* form, const QString& label, const QString& name,
                                                       const QString& path)
{
    File file{new QLineEdit(QDir::toNativeSeparators(path), this), new QPushButton(QStringLiteral("Choose\u2026"), this)};
    file.path->setObjectName(QStringLiteral("le_%1_output").arg(name));
    file.path->setMinimumWidth(320);
    file.choose->setObjectName(QStringLiteral("b_%1_output").arg(name));
    auto* row = new QHBoxLayout;
    row->addWidget(file.path);
    row->addWidget(file.choose);
    form->addRow(label, row);
    return file;
}

// Reads a part that is switched off too, so its length and name are kept for when it is switched
// on again. Such a name may be empty or incomplete, since OK checks only the parts that are on.
RollingPieces RollingPiecesDialog::chosen() const
{
    RollingPieces pieces;
    pieces.enabled = enabled->isChecked();
    pieces.output = pathIn(pieceFile.path);
    pieces.length = pieceEvery.length->value();
    pieces.unit = static_cast<RollingPieces::Unit>(pieceEvery.unit->currentIndex());
    pieces.snapshots = snapshots->isChecked();
    pieces.snapshotOutput = pathIn(snapshotFile.path);
    pieces.snapshotLength = snapshotEvery.length->value();
    pieces.snapshotUnit = static_cast<RollingPieces::Unit>(snapshotEvery.unit->currentIndex());
    return pieces;
}

void RollingPiecesDialog::chooseOutput(QLineEdit* path, const QString& title)
{
    // An existing file brings up no question: pieces get names made from this one, and a snapshot
    // replaces its file each time anyway.
    const QString chosen = QFileDialog::getSaveFileName(this, title, path->text(), stripFormatFilters(), nullptr,
                                                        QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    // Empty means the dialog was cancelled, and the old path stays. Otherwise setting the text
    // triggers update() when it differs.
    if (!chosen.isEmpty())
        path->setText(QDir::toNativeSeparators(chosen));
}

void RollingPiecesDialog::update()
{
    const QString name = pathIn(pieceFile.path);
    const bool named = namesAStrip(name);
    for (QWidget* widget : std::initializer_list<QWidget*>{pieceEvery.length, pieceEvery.unit, pieceFile.path, pieceFile.choose})
        widget->setEnabled(enabled->isChecked());
    for (QWidget* widget :
         std::initializer_list<QWidget*>{snapshotEvery.length, snapshotEvery.unit, snapshotFile.path, snapshotFile.choose})
        widget->setEnabled(snapshots->isChecked());
    // A part that is off cannot hold OK back, so with both off it can be pressed; a part that is
    // on needs a name that passes namesAStrip().
    buttons->button(QDialogButtonBox::Ok)
        ->setEnabled((!enabled->isChecked() || named) && (!snapshots->isChecked() || namesAStrip(pathIn(snapshotFile.path))));
    // Empty while pieces are off, an example for a usable name, otherwise a hint at what is
    // wanted. The clock is read when update() runs, so the time shown stands still between edits.
    example->setText(!enabled->isChecked() ? QString()
                     : named ? QStringLiteral("The first piece of a recording started now: %1")
                                   .arg(QFileInfo(PieceWriter::nameFor(name, QDateTime::currentDateTime())).fileName())
                             : QStringLiteral("A full path ending in %1").arg(stripFormatExtensionsText(false)));
}
