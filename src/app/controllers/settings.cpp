/*
 * Maps each kept choice to a stored key, a default and, for whole numbers, a range, all held in
 * one table. Reading and writing both go through the row found for the choice, so the two cannot
 * disagree on a key. Ranges are applied on reading only; a write stores what it is given.
 */
#include "controllers/settings.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <stdexcept>

const std::vector<Settings::Row>& Settings::table()
{
    // Units count 0 minutes, 1 hours, 2 days; rolling pieces default to a day, snapshots to an hour.
    static const std::vector<Row> rows{
        {Kept::MemoryLimitMiB, "strip/memoryLimitMiB", 0, 0, 1LL << 40},
        {Kept::CameraDevice, "camera/device", QStringLiteral("0")},
        {Kept::CameraWidth, "camera/width", 0, 0, 1 << 16},
        {Kept::CameraHeight, "camera/height", 0, 0, 1 << 16},
        {Kept::CameraFps, "camera/fps", 0.0},
        {Kept::RollingEnabled, "rolling/enabled", false},
        {Kept::RollingOutput, "rolling/output", QString()},
        {Kept::RollingLength, "rolling/length", 1, 1, 1000000},
        {Kept::RollingUnit, "rolling/unit", 2, 0, 2},
        {Kept::SnapshotEnabled, "snapshot/enabled", false},
        {Kept::SnapshotOutput, "snapshot/output", QString()},
        {Kept::SnapshotLength, "snapshot/length", 1, 1, 1000000},
        {Kept::SnapshotUnit, "snapshot/unit", 1, 0, 2},
        {Kept::OpenDialogGeometry, "openDialog/geometry", QByteArray()},
    };
    return rows;
}

Settings::Settings() : QSettings(QStringLiteral("varnel"), QStringLiteral("varnel")) {}

const Settings::Row& Settings::rowOf(Kept kept)
{
    // A linear search, where the first matching row wins; a choice added to the enum without a row
    // throws at its first use.
    for (const Row& row : table())
        if (row.kept == kept)
            return row;
    throw std::logic_error("a kept setting with no row");
}

QVariant Settings::read(Kept kept) const
{
    const Row& row = rowOf(kept);
    const QVariant stored = value(QLatin1String(row.key), row.fallback);
    // Rows that give no range keep the defaults 1 and 0, so text, flags, the frame rate and the
    // geometry leave here as stored.
    if (row.lowest > row.highest)
        return stored;
    bool whole = false;
    const long long number = stored.toLongLong(&whole);
    // A stored rolling/unit of 7 reads as 2, the top of its range; text that is no number reads as
    // the default.
    return whole ? std::clamp(number, row.lowest, row.highest) : row.fallback.toLongLong();
}

void Settings::write(Kept kept, const QVariant& value)
{
    setValue(QLatin1String(rowOf(kept).key), value);
}
