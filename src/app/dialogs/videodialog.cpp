/*
 * Collects the settings of a slit-scan video and keeps the form consistent with the mode and codec
 * chosen. Changes of mode, codec or the checked text fields end in `update()`, which shows the
 * rows of the mode and asks `problem()` whether Make Video may be pressed. `problem()` judges what
 * `settings()` reads from the widgets, so the check and the result share one source. The output
 * name is a suggestion that follows mode and codec until the user replaces it; `offered` remembers
 * the last one to tell the two cases apart.
 */
#include "dialogs/videodialog.h"

#include "run/scanfields.h"
#include "source/imagesequence.h"
#include "video/videocodecinfo.h"
#include "video/videoencoder.h"
#include "video/videofields.h"
#include "video/videowords.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {
// A line edit with a button that opens a file dialog beside it.
QWidget* withBrowse(QLineEdit* edit, const char* buttonName, QWidget* parent, const std::function<void()>& browse)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit, 1);
    auto* button = new QPushButton(QStringLiteral("Browse\u2026"), row);
    button->setObjectName(QLatin1String(buttonName));
    // `parent` is the context of the connection, so `browse`, which captures the dialog, is not
    // called once the dialog is gone.
    QObject::connect(button, &QPushButton::clicked, parent, browse);
    layout->addWidget(button);
    return row;
}

} // namespace

VideoDialog::VideoDialog(const QString& stem, const std::optional<SlitVideoSettings>& previous, QWidget* parent)
    : QDialog(parent), stem(stem)
{
    setObjectName(QStringLiteral("d_video"));
    setWindowTitle(QStringLiteral("Make Video"));
    auto* form = new QFormLayout(this);
    mode = new QComboBox(this);
    mode->setObjectName(QStringLiteral("cb_video_mode"));
    // The item data carries the enum value and is what the other methods read, so the order of the
    // modes may change freely. The first one is the fallback in `show()`.
    mode->addItem(QStringLiteral("Scan: the strip as it grows"), static_cast<int>(SlitVideoMode::Scan));
    mode->addItem(QStringLiteral("Time displacement: each line later than the one before"),
                  static_cast<int>(SlitVideoMode::Displace));
    mode->addItem(QStringLiteral("Time map: each pixel as late as a grey picture says"), static_cast<int>(SlitVideoMode::Map));
    form->addRow(QStringLiteral("Video"), mode);

    // Creates `delayLines`, `delay`, `timeMap` and `maxDelay`, which `show()`, the connects and
    // `update()` below use.
    addModeRows(form);

    tail = new QComboBox(this);
    tail->setObjectName(QStringLiteral("cb_video_tail"));
    // `show()` selects these two by index: 0 keeps the tail, 1 does not. Their order must match
    // it.
    tail->addItem(QStringLiteral("Until the last frame has reached every line"), true);
    tail->addItem(QStringLiteral("As many frames as the file"), false);
    form->addRow(QStringLiteral("Length"), tail);

    outputPath = new QLineEdit(this);
    outputPath->setObjectName(QStringLiteral("le_video_output"));
    form->addRow(QStringLiteral("Output"), withBrowse(outputPath, "b_video_output", this, [this] { chooseOutput(); }));
    codec = new QComboBox(this);
    codec->setObjectName(QStringLiteral("cb_codec"));
    codec->addItem(QStringLiteral("H.264 (VP9 for .webm)"), static_cast<int>(VideoCodec::Default));
    codec->addItem(QStringLiteral("FFV1, lossless (.mkv)"), static_cast<int>(VideoCodec::Ffv1));
    codec->addItem(QStringLiteral("VP9"), static_cast<int>(VideoCodec::Vp9));
    form->addRow(QStringLiteral("Codec"), codec);

    why = new QLabel(this);
    why->setObjectName(QStringLiteral("l_video_problem"));
    why->setWordWrap(true);
    form->addRow(why);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Make Video"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    // Restored before the name is suggested, so that the name fits the restored mode and codec,
    // and before the connects, so that no handler runs for each field set.
    if (previous)
        show(*previous);
    offered = suggestion();
    outputPath->setText(offered);
    // Only a field that still holds the last suggestion is rewritten. With FFV1 chosen, an
    // untouched name ending in .mp4 takes that codec's first container instead, while a name the
    // user typed stays, even if its extension no longer suits the codec; `problem()` then judges
    // it.
    const auto follow = [this] {
        if (output() == offered)
            outputPath->setText(offered = suggestion());
        // Needed even when the name stays as it is, since no text change then calls `update()`,
        // yet the rows and the problem may differ.
        update();
    };
    connect(mode, qOverload<int>(&QComboBox::currentIndexChanged), this, follow);
    connect(codec, qOverload<int>(&QComboBox::currentIndexChanged), this, follow);
    // `delayLines`, `maxDelay` and `tail` are not connected: they offer fixed choices or a bounded
    // number, so changing them cannot alter the reason shown.
    for (QLineEdit* edit : {delay, timeMap, outputPath})
        connect(edit, &QLineEdit::textChanged, this, &VideoDialog::update);
    update();
}

void VideoDialog::show(const SlitVideoSettings& previous)
{
    // `findData()` gives -1 for a value not in the list, which would leave the box without a
    // choice; the first item is taken instead.
    mode->setCurrentIndex(std::max(0, mode->findData(static_cast<int>(previous.mode))));
    // The delay is restored only for the mode that used it; otherwise the fields keep the defaults
    // from `addModeRows()`.
    if (previous.mode == SlitVideoMode::Displace) {
        delayLines->setCurrentIndex(previous.delay.lines == Direction::Rows ? 0 : 1);
        // The fraction goes back to the decimal the field takes: 1/2 becomes 0.5 and -2/1 becomes
        // -2. The cast comes before the division, which would otherwise drop the fraction. A
        // fraction without a finite decimal, such as 1/3, returns rounded to 15 digits.
        delay->setText(QString::number(static_cast<double>(previous.delay.numerator) / previous.delay.denominator, 'g', 15));
    }
    timeMap->setText(previous.timeMap);
    if (previous.mode == SlitVideoMode::Map)
        maxDelay->setValue(previous.maxDelay);
    tail->setCurrentIndex(previous.keepTail ? 0 : 1);
    codec->setCurrentIndex(std::max(0, codec->findData(static_cast<int>(previous.codec))));
}

QString VideoDialog::suggestion() const
{
    const auto chosenMode = static_cast<SlitVideoMode>(mode->currentData().toInt());
    QString word;
    // The mode's word comes from the shared table of choices, so the file name uses the same word
    // as the option. With no match the word stays empty.
    for (const auto& choice : VideoWords::mode().choices)
        if (choice.value == static_cast<int>(chosenMode))
            word = choice.name;
    const auto chosenCodec = static_cast<VideoCodec>(codec->currentData().toInt());
    // The default codec is not looked up but offered as mp4; the others take the first container
    // listed for them.
    const char* extension =
        chosenCodec == VideoCodec::Default ? "mp4" : VideoCodecInfo::of(chosenCodec).containers.front();
    return QStringLiteral("%1-%2.%3").arg(stem, word, QLatin1String(extension));
}

void VideoDialog::addModeRows(QFormLayout* form)
{
    // Each mode's own rows, shown only with it, in the one form so that the columns line up.
    const auto modeRow = [&](SlitVideoMode owner, const QString& label, QWidget* field) {
        // A row without a label spans the form. Its null `name` is stored as well, and `update()`
        // tests for it before hiding.
        auto* name = label.isEmpty() ? nullptr : new QLabel(label, this);
        if (name)
            form->addRow(name, field);
        else
            form->addRow(field);
        modeRows.push_back(ModeRow{owner, name, field});
    };
    modeRow(SlitVideoMode::Scan, QString(),
            new QLabel(QStringLiteral("The band as the form and the Slit and Range dialogs set it."), this));
    delayLines = new QComboBox(this);
    delayLines->setObjectName(QStringLiteral("cb_delay_lines"));
    // The data is the word `readDelay()` parses, not shown text. `show()` relies on Rows being at
    // 0 and Columns at 1.
    delayLines->addItem(QStringLiteral("Rows"), QStringLiteral("rows"));
    delayLines->addItem(QStringLiteral("Columns"), QStringLiteral("columns"));
    delay = new QLineEdit(QStringLiteral("1"), this);
    delay->setObjectName(QStringLiteral("le_delay"));
    delay->setToolTip(QStringLiteral("Frames of delay per line, a decimal; below 0 the delay grows from the last line"));
    modeRow(SlitVideoMode::Displace, QStringLiteral("Lines"), delayLines);
    modeRow(SlitVideoMode::Displace, QStringLiteral("Frames per line"), delay);
    timeMap = new QLineEdit(this);
    timeMap->setObjectName(QStringLiteral("le_time_map"));
    maxDelay = new QSpinBox(this);
    maxDelay->setObjectName(QStringLiteral("sb_max_delay"));
    const ScanField& delays = VideoFields::option(QStringLiteral("max-delay"));
    // The limits come from the option's own description, so the dialog accepts the same range.
    // They are set before the value, because a spin box clamps its value to the range it has.
    maxDelay->setRange(static_cast<int>(delays.minimum), static_cast<int>(delays.maximum));
    maxDelay->setValue(30);
    maxDelay->setSuffix(QStringLiteral(" frames"));
    // The row registered is the widget holding both the edit and its button, so the two are hidden
    // together.
    modeRow(SlitVideoMode::Map, QStringLiteral("Time map"), withBrowse(timeMap, "b_time_map", this, [this] { chooseTimeMap(); }));
    modeRow(SlitVideoMode::Map, QStringLiteral("Delay of white"), maxDelay);
}

QString VideoDialog::output() const
{
    return outputPath->text().trimmed();
}

SlitVideoSettings VideoDialog::settings() const
{
    SlitVideoSettings chosen;
    chosen.mode = static_cast<SlitVideoMode>(mode->currentData().toInt());
    // Builds one text such as rows:0.5 and parses it into `delay`. The error is ignored because
    // this also runs on half-typed text and in modes without a delay; `problem()` parses the same
    // text and reports it when it matters.
    VideoWords::readDelay(QString(), delayLines->currentData().toString() + QLatin1Char(':') + delay->text().trimmed(),
                          chosen.delay);
    chosen.timeMap = timeMap->text().trimmed();
    chosen.maxDelay = maxDelay->value();
    chosen.keepTail = tail->currentData().toBool();
    chosen.codec = static_cast<VideoCodec>(codec->currentData().toInt());
    return chosen;
}

QString VideoDialog::problem() const
{
    const SlitVideoSettings chosen = settings();
    // The first reason found is the one shown, so the checks common to all modes come before those
    // of one mode.
    if (output().isEmpty())
        return QStringLiteral("Choose where the video goes.");
    if (const QString container = VideoEncoder::outputProblem(output(), chosen.codec); !container.isEmpty())
        return container;
    LineDelay unused;
    // Checked only in its own mode: a bad delay left in a hidden row must not block a scan or a
    // time map.
    if (chosen.mode == SlitVideoMode::Displace)
        if (const std::optional<QString> wrong = VideoWords::readDelay(
                QString(), delayLines->currentData().toString() + QLatin1Char(':') + delay->text().trimmed(), unused))
            return QStringLiteral("The frames per line must be a decimal from -%1 to %1, such as 0.5 or -2.")
                .arg(VideoWords::largestFactor);
    // Only an empty path is caught here; whether the picture can be read is not tested.
    if (chosen.mode == SlitVideoMode::Map && chosen.timeMap.isEmpty())
        return QStringLiteral("Choose the time map: a picture whose grey says each pixel's delay.");
    return QString();
}

void VideoDialog::update()
{
    const auto chosenMode = static_cast<SlitVideoMode>(mode->currentData().toInt());
    // Visibility is settled before `adjustSize()`, which measures the rows then shown.
    for (const ModeRow& row : modeRows) {
        if (row.label)
            row.label->setVisible(row.mode == chosenMode);
        row.field->setVisible(row.mode == chosenMode);
    }
    adjustSize(); // as tall as the mode's rows
    // Only disabled, not reset: `settings()` still reports the choice, and it returns when another
    // mode is picked.
    tail->setEnabled(chosenMode != SlitVideoMode::Scan);
    const QString reason = problem();
    why->setText(reason);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(reason.isEmpty());
}

void VideoDialog::chooseOutput()
{
    // The result is empty when the user cancels, and the field is then kept. A new name differs
    // from `offered`, so it stops following the mode and codec.
    const QString chosen = QFileDialog::getSaveFileName(
        this, QStringLiteral("Make Video"), output(), QStringLiteral("Videos (*.mp4 *.mkv *.mov *.webm)"), nullptr,
        QFileDialog::DontUseNativeDialog);
    if (!chosen.isEmpty())
        outputPath->setText(chosen);
}

void VideoDialog::chooseTimeMap()
{
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("Time Map"), timeMap->text(), QStringLiteral("Pictures (%1)").arg(ImageSequence::namePatterns()),
        nullptr, QFileDialog::DontUseNativeDialog);
    // Setting the text triggers `update()`, which clears the complaint about a missing map.
    if (!chosen.isEmpty())
        timeMap->setText(chosen);
}
