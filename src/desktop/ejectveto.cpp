/*
 * Turns Windows' answer to an ejection request into a RemovalOutcome. Only a zero return with no
 * veto counts as done. No veto with a non-zero return shows the code in hex. Any other veto is
 * classed by refusalOf, and reasonText supplies the reason, followed by the name Windows gives
 * when there is one.
 */
#include "ejectveto.h"

#include <QCoreApplication>

namespace {
// The translation context of the texts below.
class EjectText
{
    Q_DECLARE_TR_FUNCTIONS(EjectText)
};

// Several vetoes share one text. Power, illegal requests and Unknown fall through to a generic
// text with the veto's number, e.g. 9 for insufficient power.
QString reasonText(EjectVeto veto)
{
    switch (veto) {
    case EjectVeto::WindowsApp:
        return EjectText::tr("Windows：一个程序正在使用U盘");
    case EjectVeto::WindowsService:
        return EjectText::tr("Windows：一个服务正在使用U盘");
    case EjectVeto::OutstandingOpen:
    case EjectVeto::PendingClose:
        return EjectText::tr("Windows：U盘上还有打开的文件");
    case EjectVeto::Device:
        return EjectText::tr("Windows：一个设备拒绝了移除");
    case EjectVeto::Driver:
    case EjectVeto::LegacyDriver:
        return EjectText::tr("Windows：一个驱动程序拒绝了移除");
    case EjectVeto::InsufficientRights:
        return EjectText::tr("Windows：权限不足");
    case EjectVeto::AlreadyRemoved:
        return EjectText::tr("Windows：设备已经移除");
    case EjectVeto::NonDisableable:
    case EjectVeto::LegacyDevice:
        return EjectText::tr("Windows：这个设备不能移除");
    case EjectVeto::InsufficientPower:
    case EjectVeto::IllegalDeviceRequest:
    case EjectVeto::Unknown:
        break;
    }
    return EjectText::tr("Windows 拒绝了移除（原因 %1）").arg(int(veto));
}

// Vetoes that mean the stick is still in use become Busy, so the box reads as it does elsewhere.
// Every veto not listed, including the legacy ones, is a plain failure.
RemovalRefusal refusalOf(EjectVeto veto)
{
    switch (veto) {
    case EjectVeto::WindowsApp:
    case EjectVeto::WindowsService:
    case EjectVeto::OutstandingOpen:
    case EjectVeto::PendingClose:
    case EjectVeto::Device:
    case EjectVeto::Driver:
        return RemovalRefusal::Busy;
    case EjectVeto::InsufficientRights:
        return RemovalRefusal::NotAuthorised;
    case EjectVeto::AlreadyRemoved:
        return RemovalRefusal::Swapped;
    default:
        return RemovalRefusal::Failed;
    }
}
} // namespace

RemovalOutcome ejectOutcome(quint32 configRet, int vetoType, const QString &vetoName)
{
    const auto veto = EjectVeto(vetoType);
    if (configRet == 0 && veto == EjectVeto::Unknown)
        return {true, RemovalRefusal::Failed, QString(), QString()};
    // No veto but a non-zero return: the code shows in hex, padded to two digits, e.g. 23 gives
    // 0x17.
    if (veto == EjectVeto::Unknown)
        return {false, RemovalRefusal::Failed,
                EjectText::tr("Windows 无法弹出U盘（错误 0x%1）")
                    .arg(configRet, 2, 16, QLatin1Char('0')),
                QString()};
    QString detail = reasonText(veto);
    // Only a name with more than whitespace is added, trimmed, after the reason.
    if (!vetoName.trimmed().isEmpty())
        detail += EjectText::tr("：%1").arg(vetoName.trimmed());
    return {false, refusalOf(veto), detail, QString()};
}
