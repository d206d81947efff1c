#include "dialogs/rollingpieces.h"

#include "controllers/settings.h"

RollingPieces RollingPieces::stored()
{
    Settings kept;
    RollingPieces pieces;
    pieces.enabled = kept.value(QStringLiteral("rolling/enabled"), false).toBool();
    pieces.output = kept.value(QStringLiteral("rolling/output")).toString();
    pieces.length = std::max(1, kept.value(QStringLiteral("rolling/length"), 1).toInt());
    pieces.unit = static_cast<Unit>(std::clamp(kept.value(QStringLiteral("rolling/unit"), 2).toInt(), 0, 2));
    pieces.snapshots = kept.value(QStringLiteral("snapshot/enabled"), false).toBool();
    pieces.snapshotOutput = kept.value(QStringLiteral("snapshot/output")).toString();
    pieces.snapshotLength = std::max(1, kept.value(QStringLiteral("snapshot/length"), 1).toInt());
    pieces.snapshotUnit = static_cast<Unit>(std::clamp(kept.value(QStringLiteral("snapshot/unit"), 1).toInt(), 0, 2));
    return pieces;
}

void RollingPieces::store() const
{
    Settings kept;
    kept.setValue(QStringLiteral("rolling/enabled"), enabled);
    kept.setValue(QStringLiteral("rolling/output"), output);
    kept.setValue(QStringLiteral("rolling/length"), length);
    kept.setValue(QStringLiteral("rolling/unit"), static_cast<int>(unit));
    kept.setValue(QStringLiteral("snapshot/enabled"), snapshots);
    kept.setValue(QStringLiteral("snapshot/output"), snapshotOutput);
    kept.setValue(QStringLiteral("snapshot/length"), snapshotLength);
    kept.setValue(QStringLiteral("snapshot/unit"), static_cast<int>(snapshotUnit));
}
