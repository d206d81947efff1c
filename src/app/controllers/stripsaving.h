#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>

class StripDocument;
class QWidget;

// Saving the strip as the user asks: the file dialogs, the questions before a file is replaced
// or a strip is let go of, the busy cursor while the document writes and the message when it
// cannot.
class StripSaving : public QObject {
    Q_OBJECT
public:
    StripSaving(QWidget* window, StripDocument* document);

    // What the Save button does: a strip, or the message that there is none. True when a save
    // was started.
    bool save();
    // Asks for a name and starts the save; false when none was started (the dialog was
    // cancelled, or a save is under way). `withTimeScale` adds a labelled time scale.
    bool saveAs(bool withTimeScale = false);
    // The band times as CSV, in the same way.
    bool saveTimesAs();
    // Save / Discard / Cancel about an unsaved strip about to be let go of: true to go on (Discard,
    // or Save with a save started: it writes the strip as it is now).
    bool mayLetGo(const QString& text, const QString& question);
    // Whether the window may close now: a strip is never lost without being asked. With Save the
    // window stays open until the file is written, then closeNow() asks it to close.
    bool mayClose();

Q_SIGNALS:
    // A save of the strip has started.
    void started();
    void closeNow();
    // A save has ended and the user has been told how; `error` is empty when the file was written.
    void finished(const QString& path, const QString& error);

private:
    void onSaved(const QString& path, const QString& error);
    // A name with the format's extension added: the dialog asked about the one it was given, not
    // this one. False when the user would not replace a file of that name.
    bool confirmExtendedName(QString& name, const QString& extension);

    QMessageBox::StandardButton askToSave(const QString& text, const QString& question);

    QWidget* window;
    StripDocument* document;
    bool closeAfterSave = false;
    bool closeConfirmed = false; // what the user asked to keep is on disk
};
