/*
 * Mounts a small tmpfs over the temporary folder, takes up its space with one filler file, and
 * detaches it on destruction.
 */
#include "smalldisk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace {
const QString fillerName = QStringLiteral("filler");
constexpr long long diskBytes = 256 * 1024;
} // namespace

SmallDisk::SmallDisk(long long freeBytes)
{
    const QByteArray options = "size=" + QByteArray::number(diskBytes / 1024) + "k";
    if (::mount("tmpfs", QFile::encodeName(folder.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
        reason = QStringLiteral("cannot mount a tmpfs here (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted = true;
    QFile filler(folder.filePath(fillerName));
    // With freeBytes 4096 the filler is 262144 - 4096 = 258048 bytes. freeBytes must stay below
    // diskBytes, as writing 0 bytes counts as failure here.
    if (!filler.open(QIODevice::WriteOnly) || !filler.write(QByteArray(diskBytes - freeBytes, '\0')) ||
        !filler.flush()) {
        reason = QStringLiteral("cannot fill the tmpfs");
        mounted = false;
    }
}

// Runs whatever isMounted() says, since a failed fill leaves the tmpfs mounted; the folder member
// is removed only afterwards.
SmallDisk::~SmallDisk()
{
    ::umount2(QFile::encodeName(folder.path()).constData(), MNT_DETACH);
}

QStringList SmallDisk::files() const
{
    QStringList names = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(fillerName);
    return names;
}
