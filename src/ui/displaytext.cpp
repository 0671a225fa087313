#include "displaytext.h"

#include <QCoreApplication>

namespace {
// The translation context of the texts below.
class DisplayText
{
    Q_DECLARE_TR_FUNCTIONS(DisplayText)
};
} // namespace

QString speedText(qint64 bytesInInterval)
{
    const qint64 d = bytesInInterval;
    QString amount;
    // A tick that falls between a new file's counter reset and its first data can see a
    // negative difference; nothing sensible arrived then.
    if (d <= 0)
        amount = QStringLiteral("0B/s");
    else if (d >= 1048576)
        amount = QString::number(d / 1048576) + QStringLiteral("MB/s");
    else if (d >= 1024)
        amount = QString::number(d / 1024) + QStringLiteral("KB/s");
    else
        amount = QString::number(d) + QStringLiteral("B/s");
    return DisplayText::tr("速度： %1").arg(amount);
}

QString progressText(int totalMB, int readMB)
{
    return DisplayText::tr("当前文件大小:%1MB 已完成:%2MB ").arg(totalMB).arg(readMB);
}

int progressPercent(int readMB, int totalMB)
{
    if (totalMB == 0)
        return 0;
    return static_cast<int>(qint64(readMB) * 100 / totalMB);
}
