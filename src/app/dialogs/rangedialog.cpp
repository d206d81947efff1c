/*
 * Lets the user type a frame range and checks it while it is typed. The bounds stay text: update()
 * runs them through ScanWords::readRange() to show the problem and switch OK, and chosen() runs
 * the same texts through it again to get the range. The two calls must pass the same arguments, or
 * OK could accept what chosen() cannot read.
 */
#include "dialogs/rangedialog.h"

#include "run/scanfields.h"
#include "run/scanwords.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

RangeDialog::RangeDialog(const FrameRange& current, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("d_range"));
    setWindowTitle(QStringLiteral("Range"));
    auto* form = new QFormLayout(this);
    // The text is given to the constructor, before the connection is made, so update() does not
    // run while the later fields are still unset pointers.
    const auto boundBox = [&](const char* name, const std::optional<FrameRange::Bound>& bound, const QString& empty) {
        auto* box = new QLineEdit(boundText(bound), this);
        box->setObjectName(QLatin1String(name));
        box->setPlaceholderText(empty);
        box->setClearButtonEnabled(true);
        connect(box, &QLineEdit::textChanged, this, &RangeDialog::update);
        return box;
    };
    from = boundBox("le_range_from", current.from, QStringLiteral("the first frame"));
    to = boundBox("le_range_to", current.to, QStringLiteral("the last frame"));
    step = new QSpinBox(this);
    step->setObjectName(QStringLiteral("sb_range_step"));
    const ScanField& steps = ScanFields::option(QStringLiteral("step"));
    step->setRange(static_cast<int>(steps.minimum), static_cast<int>(steps.maximum));
    // Clamped as long long before the cast, so a step too large for an int ends at the maximum
    // instead of wrapping.
    step->setValue(static_cast<int>(std::clamp<long long>(current.step, steps.minimum, steps.maximum)));
    step->setToolTip(QStringLiteral("Every how many frames one is taken, from the first one taken"));
    form->addRow(QStringLiteral("From"), from);
    form->addRow(QStringLiteral("To"), to);
    form->addRow(QStringLiteral("Step"), step);
    form->addRow(new QLabel(QStringLiteral("A frame number with f (300f), seconds (12.5) or [hh:]mm:ss[.fff].\n"
                                           "From takes the first frame at or after its time, To the last before it."),
                            this));
    why = new QLabel(this);
    why->setObjectName(QStringLiteral("l_range_problem"));
    why->setWordWrap(true);
    form->addRow(why);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    // Sets the first state of OK and the problem text, as no edit has called it yet.
    update();
}

void RangeDialog::update()
{
    // A bound that is not one is never taken for the file's start or end; the reason is the
    // command line's, in the dialog's words.
    FrameRange unused;
    const std::optional<QString> problem =
        ScanWords::readRange(QString(), QStringLiteral("From"), from->text().trimmed(), QStringLiteral("To"),
                             to->text().trimmed(), QString::number(step->value()), unused);
    // No problem gives an empty text, which also clears an earlier message.
    why->setText(problem.value_or(QString()));
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!problem);
}

FrameRange RangeDialog::chosen() const
{
    FrameRange range;
    // The returned problem is dropped: OK is enabled only while update() finds these texts
    // readable, so call this after the dialog was accepted.
    ScanWords::readRange(QString(), QStringLiteral("From"), from->text().trimmed(), QStringLiteral("To"),
                         to->text().trimmed(), QString::number(step->value()), range);
    return range;
}

QString RangeDialog::boundText(const std::optional<FrameRange::Bound>& bound)
{
    if (!bound)
        return QString();
    // Frame 300 gives "300f" and 12.5 seconds gives "12.5"; the f alone tells the two kinds apart.
    return bound->isFrame ? QStringLiteral("%1f").arg(bound->frame) : QString::number(bound->seconds);
}
