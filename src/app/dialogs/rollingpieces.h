#pragma once

#include <QString>

// Whether the window writes a camera recording as consecutive files while it records, how long
// each is, and the name they are made from (night.png -> night-2026-12-15T22-00-00.png).
struct RollingPieces {
    enum class Unit { Seconds, Minutes, Hours };

    bool enabled = false;
    QString output; // a file name whose extension picks the format
    int length = 1;
    Unit unit = Unit::Hours;

    double seconds() const { return secondsOf(length, unit); }

    // Also the strip as it stands, to one file replaced every so often (files and the camera).
    bool snapshots = false;
    QString snapshotOutput;
    int snapshotLength = 1;
    Unit snapshotUnit = Unit::Minutes;
    double snapshotSeconds() const { return secondsOf(snapshotLength, snapshotUnit); }

    static double secondsOf(int length, Unit unit)
    {
        return length * (unit == Unit::Hours ? 3600.0 : unit == Unit::Minutes ? 60.0 : 1.0);
    }

    // The choice kept from an earlier session (off when none), and keeping one.
    static RollingPieces stored();
    void store() const;
};
