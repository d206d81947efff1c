#pragma once

#include "source/startsignal.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

// "Time Zero at Start Signal": where in the open file's sound the start signal is looked for,
// from a time to a time, either left open; a tone or a shout before the start is passed over.
class StartSignalDialog : public QDialog {
    Q_OBJECT
public:
    // `from` and `to`: the times as last typed (empty: the sound's start or end).
    StartSignalDialog(const QString& from, const QString& to, QWidget* parent = nullptr);

    SignalSearch search() const;
    QString fromText() const;
    QString toText() const;

private:
    void update();
    // Why the times cannot be searched between; empty when they can.
    QString problem(SignalSearch& read) const;

    QLineEdit* from;
    QLineEdit* to;
    QLabel* why;
    QDialogButtonBox* buttons;
};
