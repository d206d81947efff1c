#pragma once

#include "controllers/backgroundtask.h"
#include "source/startsignal.h"
#include "time/bandtimes.h"

#include <QMessageBox>
#include <QObject>
#include <QString>

class StripDocument;

// Race time in the window: the strip's times counted from a marker's moment, or from the start
// signal in the open file's sound. The signal is looked for on a thread of its own (a long sound
// track takes a while to decode); what it finds is set and told on the GUI thread.
class TimeZero : public QObject {
    Q_OBJECT
public:
    explicit TimeZero(StripDocument* document, QObject* parent = nullptr);

    // The open file and whether it has sound; another file's strip starts with no zero.
    void setFile(const QString& path, bool hasSound);
    // The times count from the moment of `marker`'s band.
    void setAt(const BandOrigin& marker);
    // Looks for the open file's start signal within `search`; the zero is set there when it is found.
    void findStartSignal(const SignalSearch& search = {});
    bool canFindStartSignal() const { return !file.isEmpty() && fileHasSound && !search.isRunning(); }

Q_SIGNALS:
    // What the search found, or why it found nothing.
    void tell(QMessageBox::Icon icon, const QString& title, const QString& text);

private:
    void found(const QString& path, const StartSignal& signal);

    StripDocument* document;
    QString file;
    bool fileHasSound = false;
    BackgroundTask search;
};
