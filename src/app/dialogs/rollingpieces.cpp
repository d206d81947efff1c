/*
 * Carries the choices for pieces and snapshots between sessions, one settings key for each field.
 * stored() and store() mirror each other, so a new field needs a key and a line in both.
 */
#include "dialogs/rollingpieces.h"

#include "controllers/settings.h"

RollingPieces RollingPieces::stored()
{
    Settings kept;
    RollingPieces pieces;
    pieces.enabled = kept.read(Settings::Kept::RollingEnabled).toBool();
    pieces.output = kept.read(Settings::Kept::RollingOutput).toString();
    pieces.length = kept.read(Settings::Kept::RollingLength).toInt();
    // Units are kept as the enum's number: 0 seconds, 1 minutes, 2 hours. Reordering the enum
    // would change the meaning of settings already kept.
    pieces.unit = static_cast<Unit>(kept.read(Settings::Kept::RollingUnit).toInt());
    pieces.snapshots = kept.read(Settings::Kept::SnapshotEnabled).toBool();
    pieces.snapshotOutput = kept.read(Settings::Kept::SnapshotOutput).toString();
    pieces.snapshotLength = kept.read(Settings::Kept::SnapshotLength).toInt();
    pieces.snapshotUnit = static_cast<Unit>(kept.read(Settings::Kept::SnapshotUnit).toInt());
    // Each field has been overwritten by now, so the defaults in the struct do not show through
    // here.
    return pieces;
}

void RollingPieces::store() const
{
    Settings kept;
    kept.write(Settings::Kept::RollingEnabled, enabled);
    kept.write(Settings::Kept::RollingOutput, output);
    kept.write(Settings::Kept::RollingLength, length);
    kept.write(Settings::Kept::RollingUnit, static_cast<int>(unit));
    kept.write(Settings::Kept::SnapshotEnabled, snapshots);
    kept.write(Settings::Kept::SnapshotOutput, snapshotOutput);
    kept.write(Settings::Kept::SnapshotLength, snapshotLength);
    kept.write(Settings::Kept::SnapshotUnit, static_cast<int>(snapshotUnit));
}
