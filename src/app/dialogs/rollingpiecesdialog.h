#pragma once

#include "dialogs/rollingpieces.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// "Rolling Pieces": whether a camera recording is also written as files while it records, every
// how long, and the name the files are made from, with the name the next piece would have; and
// whether the strip as it stands is written to one file every so often while it is made.
class RollingPiecesDialog : public QDialog {
    Q_OBJECT
public:
    RollingPiecesDialog(const RollingPieces& current, QWidget* parent = nullptr);
    RollingPieces chosen() const;

private:
    // A length and its unit, and a file with its Choose… button: the rows both parts have.
    struct Every {
        QSpinBox* length;
        QComboBox* unit;
    };
    struct File {
        QLineEdit* path;
        QPushButton* choose;
    };
    Every addEvery(QFormLayout* form, const QString& label, const QString& name, int length, RollingPieces::Unit unit);
    File addFile(QFormLayout* form, const QString& label, const QString& name, const QString& path);
    void chooseOutput(QLineEdit* path, const QString& title);
    void update();

    QCheckBox* enabled;
    Every pieceEvery;
    File pieceFile;
    QLabel* example;
    QCheckBox* snapshots;
    Every snapshotEvery;
    File snapshotFile;
    QDialogButtonBox* buttons;
};
