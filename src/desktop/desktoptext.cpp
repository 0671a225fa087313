/*
 * Builds the user-facing texts of the stick page and of the removal's result box, all translated
 * under one DesktopText context. Sizes follow the current locale, with one decimal in 1024-based
 * units. A removal outcome turns its refusal into a sentence and adds any detail on a line of its
 * own.
 */
#include "desktoptext.h"

#include <QCoreApplication>
#include <QLocale>

namespace {
// The translation context of every text below.
class DesktopText
{
    Q_DECLARE_TR_FUNCTIONS(DesktopText)
};

QString dataSize(quint64 bytes)
{
    return QLocale().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeTraditionalFormat);
}
} // namespace

QString offeredStickText(const OfferedStick &stick, std::optional<quint64> freeBytes)
{
    // A stick without a label is known by its device's name: "sdb1" of "/dev/sdb1", "E:".
    const QString name = stick.label.isEmpty() ? stick.device.section(u'/', -1) : stick.label;
    QString size = dataSize(stick.size);
    // Free space appears only once it has been read; until then the line carries the size alone.
    if (freeBytes)
        size = DesktopText::tr("%1，可用 %2").arg(size, dataSize(*freeBytes));
    return QStringLiteral("%1 (%2) — %3").arg(name, size, stick.mountPoint);
}

QString safeRemoveText()
{
    return DesktopText::tr("安全移除U盘");
}

QString removalOutcomeText(const RemovalOutcome &outcome)
{
    // A finished removal needs no refusal text; otherwise the refusal picks the sentence.
    if (outcome.done)
        return DesktopText::tr("现在可以拔下U盘了");
    QString text;
    switch (outcome.refusal) {
    case RemovalRefusal::Busy:
        text = DesktopText::tr("另一个程序正在使用U盘上的文件，U盘没有移除。U盘仍然挂载着，"
                               "没有丢失任何文件；关闭那个程序后可以再试一次。");
        break;
    case RemovalRefusal::NotAuthorised:
        text = DesktopText::tr("没有移除U盘的权限，U盘没有移除。");
        break;
    case RemovalRefusal::Failed:
        text = DesktopText::tr("无法安全移除U盘。");
        break;
    case RemovalRefusal::StillMounted:
        text = DesktopText::tr("U盘仍挂载在 %1，没有移除。").arg(outcome.holder);
        break;
    case RemovalRefusal::StillUnlocked:
        text =
            DesktopText::tr("U盘上的加密分区 %1 仍然是解锁的，U盘没有移除。").arg(outcome.holder);
        break;
    case RemovalRefusal::Swapped:
        text = DesktopText::tr("刚才写入的U盘已经拔下或换成了另一个U盘，没有移除任何U盘。");
        break;
    }
    // Any detail, such as the reason ejectOutcome gives, follows on a new line under the sentence.
    if (!outcome.detail.isEmpty())
        text += QLatin1Char('\n') + outcome.detail;
    return text;
}

QString notRemovableText(const QString &fileSystem)
{
    return DesktopText::tr("这个U盘的文件系统（%1）不能从这里安全移除，请在桌面上弹出U盘后再拔下。")
        .arg(fileSystem);
}
