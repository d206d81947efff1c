#pragma once

#include "video/slitvideosettings.h"

#include <QDialog>

#include <optional>
#include <vector>

class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// "Make Video": what a slit-scan video of the open file shows (the scan, displaced lines or a time
// map, with their delays), where it goes and in which codec.
class VideoDialog : public QDialog {
    Q_OBJECT
public:
    // `stem`: the open file's path without its extension; the output offered is beside it, named
    // after the mode and the codec's container until the user names it. `previous`: the choices
    // the dialog was last accepted with, shown again.
    VideoDialog(const QString& stem, const std::optional<SlitVideoSettings>& previous, QWidget* parent = nullptr);

    QString output() const;
    // The settings the dialog shows; only meaningful once it was accepted.
    SlitVideoSettings settings() const;

private:
    // Each mode's own rows (its delays, its time map), in the one form so that the columns line up.
    void addModeRows(QFormLayout* form);
    void update();
    // The output offered for the mode and codec chosen.
    QString suggestion() const;
    void show(const SlitVideoSettings& previous);
    void chooseOutput();
    void chooseTimeMap();
    // Why the choices cannot make a video; empty when they can.
    QString problem() const;

    QComboBox* mode;
    struct ModeRow {
        SlitVideoMode mode;
        QWidget* label; // none for a row across the form
        QWidget* field;
    };
    std::vector<ModeRow> modeRows;
    QComboBox* delayLines;
    QLineEdit* delay;
    QLineEdit* timeMap;
    QSpinBox* maxDelay;
    QComboBox* tail;
    QLineEdit* outputPath;
    QComboBox* codec;
    QString stem;
    QString offered; // the output last offered; while the field holds it, it follows the choices
    QLabel* why;
    QDialogButtonBox* buttons;
};
