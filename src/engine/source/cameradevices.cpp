/*
 * Finds cameras by asking the device nodes themselves, and words the reason when one cannot be
 * used. Listing and checking share the same two tests: the path must be a character device, then
 * its driver must report video capture. cameraOpenFailure builds on cameraDeviceProblem, turning a
 * number into its /dev path first, so that the number is checked like any other device.
 */
#include "source/cameradevices.h"

#include <QCollator>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/videodev2.h>
#endif

namespace {
// The driver's name for a capture device; false when `path` is not one.
bool queryCapture(const QString& path, QString& name, int& reason)
{
#ifdef __linux__
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        reason = errno;
        return false;
    }
    v4l2_capability capability {};
    const bool queried = ::ioctl(descriptor, VIDIOC_QUERYCAP, &capability) == 0;
    // errno is taken before close(), which may overwrite it.
    reason = queried ? 0 : errno;
    ::close(descriptor);
    if (!queried)
        return false;
    // A node's own capabilities, where the driver gives them; the whole device's otherwise.
    const unsigned caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    name = QString::fromUtf8(reinterpret_cast<const char*>(capability.card)).trimmed();
    // A node that answers but does not capture gives false with reason 0, which
    // cameraDeviceProblem words as "it is not a camera".
    return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
#else
    (void)path;
    (void)name;
    reason = ENOTSUP;
    return false;
#endif
}

bool isCharacterDevice(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISCHR(status.st_mode);
}
} // namespace

std::vector<CameraDevice> listCameraDevices(const QString& folder)
{
    // QDir::System is needed here: Qt counts device nodes as system files, and QDir::Files alone
    // would leave them out.
    QStringList nodes = QDir(folder).entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
    QCollator numbers;
    numbers.setNumericMode(true);
    std::sort(nodes.begin(), nodes.end(), [&](const QString& a, const QString& b) { return numbers.compare(a, b) < 0; });
    std::vector<CameraDevice> cameras;
    for (const QString& node : nodes) {
        const QString path = folder + QLatin1Char('/') + node;
        QString name;
        int reason = 0;
        if (isCharacterDevice(path) && queryCapture(path, name, reason))
            cameras.push_back(CameraDevice{path, name.isEmpty() ? node : name});
    }
    return cameras;
}

QString cameraDeviceProblem(const QString& device)
{
    bool isNumber = false;
    device.toInt(&isNumber);
    if (isNumber)
        return QString();
    if (!QFile::exists(device))
        return QStringLiteral("there is no such device");
    if (!isCharacterDevice(device))
        return QStringLiteral("it is not a camera");
    QString name;
    int reason = 0;
    if (queryCapture(device, name, reason))
        return QString();
    // Only these errors are told in the system's words, since they concern access to the device;
    // others, such as ENOTTY from a node that is no V4L2 device, get the general answer below.
    if (reason == EACCES || reason == EPERM || reason == EBUSY)
        return QString::fromLocal8Bit(std::strerror(reason));
    return QStringLiteral("it is not a camera");
}

QString cameraOpenFailure(const QString& device)
{
    bool isNumber = false;
    const int number = device.toInt(&isNumber);
    const QString path = isNumber ? QStringLiteral("/dev/video%1").arg(number) : device;
    const QString problem = cameraDeviceProblem(path);
    // This compares with the exact text cameraDeviceProblem returns, so the two literals must
    // change together.
    if (problem == QLatin1String("there is no such device"))
        return QStringLiteral("there is no %1").arg(path);
    if (!problem.isEmpty())
        return QStringLiteral("%1: %2").arg(path, problem);
    return QStringLiteral("it did not answer; another program may be using it");
}
