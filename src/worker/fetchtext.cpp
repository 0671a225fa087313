#include "fetchtext.h"

#include "catalogue.h"

#include <QCoreApplication>

namespace {
// The translation context of the texts below.
class FetchText
{
    Q_DECLARE_TR_FUNCTIONS(FetchText)
};
} // namespace

QString cannotWriteText(const QString &localPath)
{
    return FetchText::tr("无法以只写方式打开文件 %1").arg(localPath);
}

QString notFoundOnServerText()
{
    return FetchText::tr("无法在服务器中找到文件");
}

QString downloadRefusedText(const QString &reason)
{
    return FetchText::tr("下载失败，原因是 %1").arg(reason);
}

QString invalidFileNameText(const QString &name)
{
    return FetchText::tr("目录中的文件名无效，无法保存到U盘：%1").arg(name);
}

QString cannotSaveText(const QString &localPath)
{
    return FetchText::tr("无法把文件完整写入U盘（U盘已满、只读或已拔出？）：%1").arg(localPath);
}

QString catalogueTooLargeText()
{
    return FetchText::tr("目录文件 index.xml 超过 %1 MiB，不是有效的目录，无法制作U盘")
        .arg(maxCatalogueBytes / (1024 * 1024));
}

QString checksumMismatchText(const QString &file, qint64 expectedSize,
                             const QByteArray &expectedSha256Hex, qint64 actualSize,
                             const QByteArray &actualSha256Hex)
{
    const auto describe = [](qint64 size, const QByteArray &hex) {
        const QString hash = QStringLiteral("SHA-256 ") + QString::fromLatin1(hex);
        if (size < 0)
            return hex.isEmpty() ? QString() : hash;
        if (hex.isEmpty())
            return FetchText::tr("%1 字节").arg(size);
        return FetchText::tr("%1 字节，%2").arg(QString::number(size), hash);
    };
    return FetchText::tr("文件校验失败：%1\n应为 %2；实际为 %3")
        .arg(file, describe(expectedSize, expectedSha256Hex),
             describe(expectedSize >= 0 ? actualSize : -1,
                      expectedSha256Hex.isEmpty() ? QByteArray() : actualSha256Hex));
}

QString stickMismatchText(const QString &localPath)
{
    return FetchText::tr("U盘上的文件与下载的内容不一致，U盘可能已损坏：%1").arg(localPath);
}

QString stickUnreadableText(const QString &localPath)
{
    return FetchText::tr("无法从U盘读回文件，U盘可能已拔出或损坏：%1").arg(localPath);
}

QString requestFailedText(HttpClient::Failure failure, const QString &clientText,
                          const QString &localPath)
{
    switch (failure) {
    case HttpClient::Failure::WriteFailed:
        return cannotSaveText(localPath);
    case HttpClient::Failure::Stalled:
    case HttpClient::Failure::ShortBody:
        // The client's text says what went wrong; the user also needs to know which file.
        return FetchText::tr("出现错误，原因是%1：%2").arg(clientText, localPath);
    case HttpClient::Failure::None:
    case HttpClient::Failure::Network:
    case HttpClient::Failure::Aborted:
    case HttpClient::Failure::Status:
    case HttpClient::Failure::Coding:
    case HttpClient::Failure::Protocol:
    case HttpClient::Failure::Untrusted:
    case HttpClient::Failure::Proxy:
        break;
    }
    return FetchText::tr("出现错误，原因是%1").arg(clientText);
}

QString networkProblemText(NetworkProblem problem, const QString &why)
{
    QString text;
    switch (problem) {
    case NetworkProblem::NoHost:
        text = FetchText::tr("地址中没有服务器名");
        break;
    case NetworkProblem::HostNotFound:
        text = FetchText::tr("找不到服务器");
        break;
    case NetworkProblem::ProxyNotFound:
        text = FetchText::tr("找不到代理服务器");
        break;
    case NetworkProblem::Refused:
        text = FetchText::tr("服务器拒绝连接");
        break;
    case NetworkProblem::ProxyRefused:
        text = FetchText::tr("代理服务器拒绝连接");
        break;
    case NetworkProblem::ProxyNeedsPassword:
        text = FetchText::tr("代理服务器要求密码");
        break;
    case NetworkProblem::Reset:
        text = FetchText::tr("连接被服务器中断");
        break;
    case NetworkProblem::ClosedEarly:
        text = FetchText::tr("服务器没有回答就断开了连接");
        break;
    case NetworkProblem::TimedOut:
        text = FetchText::tr("连接超时");
        break;
    case NetworkProblem::Untrusted:
        text = FetchText::tr("服务器的证书不可信");
        break;
    case NetworkProblem::WrongName:
        text = FetchText::tr("服务器的证书不属于这个地址");
        break;
    case NetworkProblem::TlsFailed:
        text = FetchText::tr("无法建立加密连接");
        break;
    case NetworkProblem::NotHttp:
        text = FetchText::tr("服务器的回答不是有效的 HTTP");
        break;
    case NetworkProblem::Other:
        text = FetchText::tr("网络错误");
        break;
    }
    if (!why.isEmpty())
        text = FetchText::tr("%1（%2）").arg(text, why);
    return text;
}

QString withDetail(const QString &sentence, const QString &detail)
{
    return detail.isEmpty() ? sentence : sentence + u'\n' + detail;
}
