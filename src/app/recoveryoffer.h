#pragma once

#include <QString>

#include <functional>

class QWidget;

// The offer, at start, to recover each strip a Varnel that did not end cleanly left behind: a
// box each, open side by side (Recover, Delete, Later); a damaged log is said once.
class RecoveryOffer {
public:
    // `recover` is called with a log's path when the user asks for it.
    static void showFor(QWidget* parent, const QString& folder, const std::function<void(const QString& path)>& recover);
};
