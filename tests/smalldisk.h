#pragma once

#include <QString>
#include <QTemporaryDir>

// A file system of its own for a test, nearly full: a tmpfs mounted on a temporary folder and
// filled so that `freeBytes` are left (rounded to whole pages). Mounting needs root; where it is
// not allowed, isMounted() is false and the test skips.
class SmallDisk {
public:
    explicit SmallDisk(long long freeBytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const { return mounted; }
    QString why() const { return reason; }
    QString filePath(const QString& name) const { return folder.filePath(name); }
    // The files on it besides the filler, hidden ones too.
    QStringList files() const;

private:
    QTemporaryDir folder;
    bool mounted = false;
    QString reason;
};
