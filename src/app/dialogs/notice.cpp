/*
 * Opens a message box that deletes itself once closed, so the caller neither waits nor keeps a
 * pointer.
 */
#include "dialogs/notice.h"

#include "source/filenamecodec.h"

void Notice::show(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, FileNameCodec::shown(text), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
