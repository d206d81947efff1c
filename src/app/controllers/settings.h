#pragma once

#include <QSettings>
#include <QVariant>

#include <vector>

// The window's kept choices (memory limit, camera, rolling pieces, the Open dialog's size), in the
// one place the organisation and application names, every key, its default and its range are given.
class Settings : public QSettings {
public:
    enum class Kept {
        MemoryLimitMiB, // 0: none chosen
        CameraDevice,
        CameraWidth,
        CameraHeight,
        CameraFps,
        RollingEnabled,
        RollingOutput,
        RollingLength,
        RollingUnit,
        SnapshotEnabled,
        SnapshotOutput,
        SnapshotLength,
        SnapshotUnit,
        OpenDialogGeometry,
    };
    struct Row {
        Kept kept;
        const char* key;
        QVariant fallback;
        // Whole numbers read back are kept within [lowest, highest] (a hand-edited file, an older
        // version's); no range when lowest > highest.
        long long lowest = 1;
        long long highest = 0;
    };
    static const std::vector<Row>& table();

    Settings();
    // The stored value, or the default; a whole number within its range.
    QVariant read(Kept kept) const;
    void write(Kept kept, const QVariant& value);

private:
    static const Row& rowOf(Kept kept);
};
