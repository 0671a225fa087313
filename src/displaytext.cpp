#include "displaytext.h"

QString speedText(qint64 bytesInInterval)
{
    const QString prefix = QStringLiteral("速度： ");
    const qint64 d = bytesInInterval;
    // A tick that falls between a new file's counter reset and its first data can see a
    // negative difference; nothing sensible arrived then.
    if (d <= 0)
        return prefix + QStringLiteral("0B/s");
    if (d >= 1048576)
        return prefix + QString::number(d / 1048576) + QStringLiteral("MB/s");
    if (d >= 1024)
        return prefix + QString::number(d / 1024) + QStringLiteral("KB/s");
    return prefix + QString::number(d) + QStringLiteral("B/s");
}

QString progressText(int totalMB, int readMB)
{
    return QStringLiteral("当前文件大小:") + QString::number(totalMB) + QStringLiteral("MB ") +
           QStringLiteral("已完成:") + QString::number(readMB) + QStringLiteral("MB ");
}

int progressPercent(int readMB, int totalMB)
{
    if (totalMB == 0)
        return 0;
    return static_cast<int>(qint64(readMB) * 100 / totalMB);
}
