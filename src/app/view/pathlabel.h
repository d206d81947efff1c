#pragma once

#include <QObject>
#include <QString>

class QLabel;

// Shows a path in a label of the form, cut in the middle to the width the label has (a path's
// start says where, its end says which file), the whole of it in the tooltip and for a screen
// reader. The label never widens the form's column for a long path.
class PathLabel : public QObject {
    Q_OBJECT
public:
    explicit PathLabel(QLabel* label);
    void show(const QString& path);

    // Makes `label` a link to the README, in the package's documentation when installed, in the
    // sources in a build folder; the label stays as it is when neither is there.
    static void linkToReadme(QLabel* label, const QString& text);
    // A tooltip that shows `text` as it is: Qt would take a text that looks like markup for markup.
    static QString plainTextTip(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void elide();

    QLabel* label;
    QString full; // what the label shows, elided to fit
};
