/*
 * Finds the file system that holds a folder. stat gives its device number, statvfs gives its free
 * space, and the kernel's mountinfo table gives its type and source. folderMount reads
 * /proc/self/mountinfo and takes the first line whose major:minor matches. When the source is a
 * block device under /dev, it walks sysfs "slaves" to collect the device numbers that device is
 * built from.
 */
#include "folderdevice.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace {
// The mount table writes a space, a tab, a newline and a backslash as three octal digits.
QString unescaped(const QByteArray &field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        bool ok = false;
        // Only a backslash followed by three bytes that parse as octal is decoded, so "a\040b"
        // becomes "a b"; anything else is copied unchanged.
        const int value =
            field[i] == '\\' && i + 3 < field.size() ? field.mid(i + 1, 3).toInt(&ok, 8) : 0;
        if (ok) {
            out += char(value);
            // This skips the three digits; the loop's ++i then moves past the last one.
            i += 3;
        } else {
            out += field[i];
        }
    }
    return QFile::decodeName(out);
}

// "8:17" -> the device number.
std::optional<quint64> deviceNumber(const QByteArray &text)
{
    const QList<QByteArray> parts = text.trimmed().split(':');
    bool majorOk = false;
    bool minorOk = false;
    if (parts.size() != 2)
        return std::nullopt;
    const uint major = parts[0].toUInt(&majorOk);
    const uint minor = parts[1].toUInt(&minorOk);
    if (!majorOk || !minorOk)
        return std::nullopt;
    // makedev packs the parts the way stat reports st_dev, so "8:17" becomes major 8, minor 17.
    return quint64(makedev(major, minor));
}

// The device and, for a device-mapper device, the devices it is made of (sysfs' slaves).
void addDevicesBelow(quint64 device, QList<quint64> *devices, int depth = 0)
{
    // The visited check stops cycles and repeats, and the depth limit stops recursion below level
    // 8.
    if (devices->contains(device) || depth > 8)
        return;
    devices->append(device);
    const QString slaves = QStringLiteral("/sys/dev/block/%1:%2/slaves")
                               .arg(major(dev_t(device)))
                               .arg(minor(dev_t(device)));
    const QStringList names = QDir(slaves).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        QFile number(slaves + QLatin1Char('/') + name + QStringLiteral("/dev"));
        if (!number.open(QIODevice::ReadOnly))
            continue;
        // Each slave's dev file holds "major:minor\n", which deviceNumber trims.
        if (const auto below = deviceNumber(number.readAll()))
            addDevicesBelow(*below, devices, depth + 1);
    }
}
} // namespace

std::optional<quint64> folderDeviceNumber(const QString &path)
{
    struct stat status = {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return quint64(status.st_dev);
}

std::optional<quint64> freeBytes(const QString &path)
{
    struct statvfs status = {};
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // f_bavail counts blocks available to unprivileged users; multiplying by the fragment size
    // gives bytes.
    return quint64(status.f_bavail) * quint64(status.f_frsize);
}

FolderMount mountOfDevice(const QByteArray &mountInfo, quint64 device)
{
    // "36 35 98:0 /root /mnt rw,noatime master:1 - ext3 /dev/sdb1 rw": the fields after the
    // lone "-" are the type, the source and the file system's options.
    const QList<QByteArray> lines = mountInfo.split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // The third field is major:minor. An unreadable one gives nullopt, which never equals
        // device.
        if (fields.size() < 3 || deviceNumber(fields[2]) != device)
            continue;
        // The lone "-" is searched for because the number of optional fields before it varies.
        const int dash = int(fields.indexOf("-"));
        if (dash < 0 || dash + 2 >= fields.size())
            continue;
        // The first matching line wins, and sourceDevices is left empty here.
        return {unescaped(fields[dash + 1]), unescaped(fields[dash + 2]), {}};
    }
    return {};
}

FolderMount folderMount(quint64 device)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    FolderMount mount = mountOfDevice(table.readAll(), device);
    struct stat status = {};
    // This applies only to a /dev source that stat shows to be a block device; st_rdev is the
    // device it stands for.
    if (mount.source.startsWith(QLatin1String("/dev/")) &&
        ::stat(QFile::encodeName(mount.source).constData(), &status) == 0 &&
        S_ISBLK(status.st_mode))
        addDevicesBelow(quint64(status.st_rdev), &mount.sourceDevices);
    return mount;
}
