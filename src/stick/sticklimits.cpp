#include "sticklimits.h"

#include <QCoreApplication>
#include <QStringList>

namespace {
// The translation context of the texts below.
class StickLimits
{
    Q_DECLARE_TR_FUNCTIONS(StickLimits)
};

// statfs's f_type of the file systems a stick comes with (linux/magic.h).
constexpr qint64 msdosMagic = 0x4d44;
constexpr qint64 exfatMagic = 0x2011BAB0;
constexpr qint64 ntfsMagic = 0x5346544e; // ntfs and ntfs3 alike
constexpr qint64 fuseMagic = 0x65735546;

// Bytes, and for a reader the same in MiB.
QString sizeFigure(qint64 bytes)
{
    return StickLimits::tr("%1 字节（%2 MiB）")
        .arg(bytes)
        .arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

QString noRoomText(const QString &name, qint64 needed, qint64 free)
{
    return StickLimits::tr("U盘空间不足，无法保存 %1：写到这个文件共需要 %2，U盘上只有 %3可用")
        .arg(name, sizeFigure(needed), sizeFigure(free));
}

bool isDeviceName(const QString &localName)
{
    // Windows reserves the name with any extension, and in any case.
    const QString base = localName.section(QLatin1Char('.'), 0, 0).toUpper();
    static const QStringList plain{QStringLiteral("CON"), QStringLiteral("PRN"),
                                   QStringLiteral("AUX"), QStringLiteral("NUL")};
    if (plain.contains(base))
        return true;
    return base.size() == 4 &&
           (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
           base.at(3) >= QLatin1Char('1') && base.at(3) <= QLatin1Char('9');
}
} // namespace

StickFileSystem::Kind fileSystemKind(qint64 statfsType)
{
    switch (statfsType & 0xffffffffLL) {
    case msdosMagic:
        return StickFileSystem::Kind::Fat;
    case exfatMagic:
        return StickFileSystem::Kind::ExFat;
    case ntfsMagic:
        return StickFileSystem::Kind::Ntfs;
    case fuseMagic:
        return StickFileSystem::Kind::Fuse;
    default:
        return StickFileSystem::Kind::Other;
    }
}

qint64 allocatedSize(qint64 size, qint64 clusterBytes)
{
    if (size <= 0)
        return 0;
    if (clusterBytes <= 0)
        return size;
    return (size + clusterBytes - 1) / clusterBytes * clusterBytes;
}

QString entryRoomProblem(const QList<PlannedFile> &files, const StickFileSystem &fs)
{
    if (fs.freeBytes < 0)
        return QString();
    // What the files written so far added to the stick, their old copies gone.
    qint64 added = 0;
    for (const PlannedFile &file : files) {
        if (file.size < 0)
            continue;
        const qint64 size = allocatedSize(file.size, fs.clusterBytes);
        // The old copy is still there while the new one is written.
        if (added + size > fs.freeBytes)
            return noRoomText(file.name, added + size, fs.freeBytes);
        added += size - file.replacedBytes;
    }
    return QString();
}

QString fileRoomProblem(const QString &name, qint64 size, const StickFileSystem &fs)
{
    const qint64 needed = allocatedSize(size, fs.clusterBytes);
    if (fs.freeBytes < 0 || needed <= fs.freeBytes)
        return QString();
    return noRoomText(name, needed, fs.freeBytes);
}

QString fileSizeProblem(const QString &name, qint64 size, const StickFileSystem &fs)
{
    const qint64 limit = fs.maxFileBytes();
    if (limit < 0 || size <= limit)
        return QString();
    return StickLimits::tr("文件 %1 有 %2 字节，FAT32 格式的U盘每个文件最多只能保存 %3 "
                           "字节；请把U盘格式化为 exFAT 或 NTFS（它们可以保存更大的文件）后再试")
        .arg(name, QString::number(size), QString::number(limit));
}

QString windowsNameProblem(const QString &localName, const QString &shownName)
{
    static const QString refused = QStringLiteral("\"*:<>?\\|");
    for (const QChar c : localName) {
        if (c.unicode() < 0x20)
            return StickLimits::tr("文件名含有控制字符，U盘（FAT32、exFAT、NTFS）上无法保存：%1")
                .arg(shownName);
        if (refused.contains(c))
            return StickLimits::tr("文件名含有字符 %1，U盘（FAT32、exFAT、NTFS）上无法保存：%2")
                .arg(QString(c), shownName);
    }
    if (localName.endsWith(QLatin1Char('.')) || localName.endsWith(QLatin1Char(' ')))
        return StickLimits::tr("文件名以点或空格结尾，U盘（FAT32、exFAT、NTFS）上无法保存：%1")
            .arg(shownName);
    if (isDeviceName(localName))
        return StickLimits::tr(
                   "文件名是 Windows 保留的设备名，U盘（FAT32、exFAT、NTFS）上无法保存：%1")
            .arg(shownName);
    return QString();
}

QString readBackNote(const StickFileSystem &fs)
{
    if (!fs.isFuse())
        return QString();
    return StickLimits::tr("此U盘经 FUSE 程序（如 exfat-fuse、ntfs-3g）读写：读回校验核对的是该程序"
                           "交回的内容，可能来自它的缓存，而不一定是U盘本身");
}
