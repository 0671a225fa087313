/*
 * Builds the Chinese messages the user sees for download, catalogue and stick failures. Each
 * function joins fixed text with the file, size, hash or reason it is given. requestFailedText and
 * networkProblemText map failure kinds onto these texts, and withDetail appends more detail on a
 * new line.
 */
#include "fetchtext.h"

#include "catalogue.h"

#include <QStringList>

QString cannotWriteText(const QString &localPath)
{
    return QStringLiteral("无法以只写方式打开文件 ") + localPath;
}

QString notFoundOnServerText()
{
    return QStringLiteral("无法在服务器中找到文件");
}

QString downloadRefusedText(const QString &reason)
{
    return QStringLiteral("下载失败，原因是 ") + reason;
}

QString invalidFileNameText(const QString &name)
{
    return QStringLiteral("目录中的文件名无效，无法保存到U盘：") + name;
}

QString cannotSaveText(const QString &localPath)
{
    return QStringLiteral("无法把文件完整写入U盘（U盘已满、只读或已拔出？）：") + localPath;
}

QString catalogueTooLargeText()
{
    // Integer division shows the limit in whole MiB, rounded down.
    return QStringLiteral("目录文件 index.xml 超过 %1 MiB，不是有效的目录，无法制作U盘")
        .arg(maxCatalogueBytes / (1024 * 1024));
}

QString checksumMismatchText(const QString &file, qint64 expectedSize,
                             const QByteArray &expectedSha256Hex, qint64 actualSize,
                             const QByteArray &actualSha256Hex)
{
    // Lists only what is known. A negative size or an empty hash leaves that part out, and two
    // parts join with a full-width comma; with neither, the part is empty.
    const auto describe = [](qint64 size, const QByteArray &hex) {
        QStringList parts;
        if (size >= 0)
            parts << QStringLiteral("%1 字节").arg(size);
        if (!hex.isEmpty())
            parts << QStringLiteral("SHA-256 ") + QString::fromLatin1(hex);
        return parts.join(QStringLiteral("，"));
    };
    return QStringLiteral("文件校验失败：") + file + u'\n' + QStringLiteral("应为 ") +
           describe(expectedSize, expectedSha256Hex) + QStringLiteral("；实际为 ") +
           describe(expectedSize >= 0 ? actualSize : -1,
                    expectedSha256Hex.isEmpty() ? QByteArray() : actualSha256Hex);
}

QString stickMismatchText(const QString &localPath)
{
    return QStringLiteral("U盘上的文件与下载的内容不一致，U盘可能已损坏：") + localPath;
}

QString stickUnreadableText(const QString &localPath)
{
    return QStringLiteral("无法从U盘读回文件，U盘可能已拔出或损坏：") + localPath;
}

QString requestFailedText(HttpClient::Failure failure, const QString &clientText,
                          const QString &localPath)
{
    // Only write failures, stalls and short bodies name the file. A failed write uses the
    // stick-saving text, with no client text at all.
    switch (failure) {
    case HttpClient::Failure::WriteFailed:
        return cannotSaveText(localPath);
    case HttpClient::Failure::Stalled:
    case HttpClient::Failure::ShortBody:
        // The client's text says what went wrong; the user also needs to know which file.
        return QStringLiteral("出现错误，原因是") + clientText + QStringLiteral("：") + localPath;
    // Every other kind is listed so the switch covers the whole enum, and these kinds fall through
    // to the client's text alone.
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
    return QStringLiteral("出现错误，原因是") + clientText;
}

QString networkProblemText(NetworkProblem problem, const QString &why)
{
    QString text;
    // Each enumerator sets its own sentence, so text is never left empty for a known problem.
    switch (problem) {
    case NetworkProblem::NoHost:
        text = QStringLiteral("地址中没有服务器名");
        break;
    case NetworkProblem::HostNotFound:
        text = QStringLiteral("找不到服务器");
        break;
    case NetworkProblem::ProxyNotFound:
        text = QStringLiteral("找不到代理服务器");
        break;
    case NetworkProblem::Refused:
        text = QStringLiteral("服务器拒绝连接");
        break;
    case NetworkProblem::ProxyRefused:
        text = QStringLiteral("代理服务器拒绝连接");
        break;
    case NetworkProblem::ProxyNeedsPassword:
        text = QStringLiteral("代理服务器要求密码");
        break;
    case NetworkProblem::Reset:
        text = QStringLiteral("连接被服务器中断");
        break;
    case NetworkProblem::ClosedEarly:
        text = QStringLiteral("服务器没有回答就断开了连接");
        break;
    case NetworkProblem::TimedOut:
        text = QStringLiteral("连接超时");
        break;
    case NetworkProblem::Untrusted:
        text = QStringLiteral("服务器的证书不可信");
        break;
    case NetworkProblem::WrongName:
        text = QStringLiteral("服务器的证书不属于这个地址");
        break;
    case NetworkProblem::TlsFailed:
        text = QStringLiteral("无法建立加密连接");
        break;
    case NetworkProblem::NotHttp:
        text = QStringLiteral("服务器的回答不是有效的 HTTP");
        break;
    case NetworkProblem::Other:
        text = QStringLiteral("网络错误");
        break;
    }
    // A given reason is appended in full-width brackets. For example, TimedOut with why "5 s"
    // gives the timeout sentence followed by （5 s）.
    if (!why.isEmpty())
        text += QStringLiteral("（") + why + QStringLiteral("）");
    return text;
}

QString withDetail(const QString &sentence, const QString &detail)
{
    // An empty detail leaves the sentence unchanged, with no trailing newline.
    return detail.isEmpty() ? sentence : sentence + u'\n' + detail;
}
