/*
 * Asks for the stretch of sound to search for a start signal and lets the user accept only a
 * stretch that can be read. Each edit of either box runs `update()`, which has `problem()` parse
 * both texts and then shows its reason or enables Find. `search()` runs the same parse again for
 * the caller, so what is accepted and what is returned cannot differ. The raw texts stay available
 * too, so that the dialog can be opened again with what was typed.
 */
#include "dialogs/startsignaldialog.h"

#include "run/scan.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

StartSignalDialog::StartSignalDialog(const QString& fromTime, const QString& toTime, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("d_start_signal"));
    setWindowTitle(QStringLiteral("Time Zero at Start Signal"));
    auto* form = new QFormLayout(this);
    form->addRow(new QLabel(QStringLiteral("The start signal is the first sharp sound (a gun, a clap, a beep) far above\n"
                                           "the sound's noise. Look for it:"),
                            this));
    // The text is given to the constructor, before the connect, so filling a box does not call
    // `update()` while `why` and `buttons` are still unset pointers.
    const auto timeBox = [&](const char* name, const QString& text, const QString& empty) {
        auto* box = new QLineEdit(text, this);
        box->setObjectName(QLatin1String(name));
        box->setPlaceholderText(empty);
        box->setClearButtonEnabled(true);
        connect(box, &QLineEdit::textChanged, this, &StartSignalDialog::update);
        return box;
    };
    from = timeBox("le_signal_from", fromTime, QStringLiteral("the start of the sound"));
    to = timeBox("le_signal_to", toTime, QStringLiteral("the end of the sound"));
    form->addRow(QStringLiteral("From"), from);
    form->addRow(QStringLiteral("To"), to);
    form->addRow(new QLabel(QStringLiteral("Times of the file: seconds (12.5) or [hh:]mm:ss[.fff]."), this));
    why = new QLabel(this);
    why->setObjectName(QStringLiteral("l_signal_problem"));
    why->setWordWrap(true);
    form->addRow(why);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Find"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    update();
}

QString StartSignalDialog::fromText() const
{
    return from->text().trimmed();
}

QString StartSignalDialog::toText() const
{
    return to->text().trimmed();
}

SignalSearch StartSignalDialog::search() const
{
    SignalSearch read;
    // The reason is dropped here: Find is enabled only when there is none. A box left empty keeps
    // the default that `SignalSearch` starts with.
    problem(read);
    return read;
}

QString StartSignalDialog::problem(SignalSearch& read) const
{
    for (const auto& [word, text, into] : {std::tuple{"From", fromText(), &read.from}, std::tuple{"To", toText(), &read.to}}) {
        if (text.isEmpty())
            continue;
        const std::optional<FrameRange::Bound> bound = parseFrameBound(text);
        // A bound given as a frame number parses too, but only a time can be used here.
        if (!bound || bound->isFrame)
            return QStringLiteral("%1 takes a time of the file: seconds (12.5) or [hh:]mm:ss[.fff], not '%2'.")
                .arg(QLatin1String(word), text);
        *into = bound->seconds;
    }
    // Equal times are refused too: 1:30 and 90 are both 90 seconds and leave nothing to search.
    if (read.from >= read.to)
        return QStringLiteral("To comes before From: nothing lies between them.");
    return QString();
}

// Hides `QWidget::update()`, which repaints; the calls and connects in this class mean this one.
void StartSignalDialog::update()
{
    SignalSearch unused;
    const QString reason = problem(unused);
    why->setText(reason);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(reason.isEmpty());
}
