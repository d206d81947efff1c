#pragma once

#include <QMessageBox>
#include <QString>

// A message to the user in a box of its own that does not block the window: file names shown as
// they are (never as markup, undecodable bytes as U+FFFD).
class Notice {
public:
    static void show(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);
    static void error(QWidget* parent, const QString& title, const QString& text)
    {
        show(parent, QMessageBox::Critical, title, text);
    }
};
