#pragma once

#include <QInputDialog>

// "Memory Limit": how much memory the strip may take before its older part moves to the cache
// folder. The choice is kept for later sessions.
class MemoryLimitDialog : public QInputDialog {
    Q_OBJECT
public:
    MemoryLimitDialog(long long currentBytes, QWidget* parent = nullptr);
    long long chosenBytes() const;

    // The limit kept from an earlier session, as the dialog would allow it (a settings file
    // edited by hand never gives a limit the dialog would refuse); 0 when none was chosen.
    static long long storedBytes();
    static void store(long long bytes);
};
