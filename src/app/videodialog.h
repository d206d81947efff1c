#pragma once

#include "slitvideosettings.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// "Make Video": what a slit-scan video of the open file shows (the scan, displaced lines or a time
// map, with their delays), where it goes and in which codec.
class VideoDialog : public QDialog {
    Q_OBJECT
public:
    // `suggested`: the output offered first (beside the open file).
    VideoDialog(const QString& suggested, QWidget* parent = nullptr);

    QString output() const;
    // The settings the dialog shows; only meaningful once it was accepted.
    SlitVideoSettings settings() const;

private:
    void update();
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
    QLabel* why;
    QDialogButtonBox* buttons;
};
