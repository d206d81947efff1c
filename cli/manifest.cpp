/*
 * Pairs each input with the outcome at the same index and writes one JSON object per line;
 * `outcomes` must be at least as long as `inputs`, as the index is not checked.
 */
#include "manifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

std::string Manifest::lines(const QStringList& inputs, const std::vector<Outcome>& outcomes, bool interrupted)
{
    std::string lines;
    for (int k = 0; k < inputs.size(); ++k) {
        const Outcome& outcome = outcomes[static_cast<size_t>(k)];
        // An empty status is written as failed, with an error that depends on `interrupted`.
        const bool reached = !outcome.status.isEmpty();
        // Seconds are rounded to milliseconds: 12.34567 becomes 12.346. QJsonObject sorts its
        // keys, so this order is not the one written.
        const QJsonObject line{
            {"input", inputs.at(k)},
            {"outputs", QJsonArray::fromStringList(outcome.outputs)},
            {"frames", static_cast<double>(outcome.frames)},
            {"bands", static_cast<double>(outcome.bands)},
            {"seconds", std::round(outcome.seconds * 1000) / 1000},
            {"status", reached ? outcome.status : QStringLiteral("failed")},
            {"error", reached ? outcome.error
                              : interrupted ? QStringLiteral("interrupted before it was converted")
                                            : QStringLiteral("not converted")},
        };
        lines += QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString() + "\n";
    }
    return lines;
}
