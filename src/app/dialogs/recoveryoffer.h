#pragma once

#include <QString>

class QWidget;
class StripDocument;

// The offer, at start, to recover each strip a Varnel that did not end cleanly left behind: a
// box each, open side by side (Recover, Delete, Later); a damaged log is said once.
class RecoveryOffer {
public:
    // Recover puts the strip in `document`, unless it holds one not yet saved: that is never
    // replaced, and the file waits.
    static void showFor(QWidget* parent, const QString& folder, StripDocument* document);
};
