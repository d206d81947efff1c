#pragma once

#include <QObject>

class QWidget;
class StripDocument;
struct JoinFailure;

// Tells the user what went wrong with the strip while it grows: a band that could not join, a
// recovery log that cannot be written, a rolling piece that could not be. The strip is kept.
class StripNotices : public QObject {
    Q_OBJECT
public:
    StripNotices(QWidget* window, StripDocument* document);

    // "Not enough memory to make the strip longer than 12,000 rows (…)", and the others.
    static QString cannotGrowText(const JoinFailure& failure, const StripDocument& document);

private:
    QWidget* window;
};
