/*
 * Builds the translated texts a user sees when fetching one file fails. Every string goes through
 * one tr() context, so all of them share a single translation name. Most functions only fill in a
 * placeholder. requestFailureText combines the others: it handles a status answer itself, or
 * passes the report through transferFailureText and requestFailedText, and withDetail then adds
 * the transport's detail. Network, protocol, trust and proxy failures end up in
 * networkProblemText, with answerFaultText's reason in brackets; no state is kept between calls.
 */
#include "fetchtext.h"

#include "catalogue.h"

#include <QCoreApplication>

namespace {
// The translation context of the texts below.
class FetchText
{
    // Q_DECLARE_TR_FUNCTIONS gives this plain class a static tr() with the context "FetchText",
    // without making it a QObject.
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
    // Integer division rounds down, so a limit of 5,500,000 bytes would show as 5 MiB.
    return FetchText::tr("目录文件 index.xml 超过 %1 MiB，不是有效的目录，无法制作U盘")
        .arg(maxCatalogueBytes / (1024 * 1024));
}

QString checksumMismatchText(const QString &file, qint64 expectedSize,
                             const QByteArray &expectedSha256Hex, qint64 actualSize,
                             const QByteArray &actualSha256Hex)
{
    // A negative size means the size is unknown. Then only the hash is shown, or nothing if there
    // is no hash. An empty hex gives the size alone, and both together give the size followed by
    // the hash.
    const auto describe = [](qint64 size, const QByteArray &hex) {
        const QString hash = QStringLiteral("SHA-256 ") + QString::fromLatin1(hex);
        if (size < 0)
            return hex.isEmpty() ? QString() : hash;
        if (hex.isEmpty())
            return FetchText::tr("%1 字节").arg(size);
        // The multi-argument arg() overload takes strings, so the size is turned into a string
        // first.
        return FetchText::tr("%1 字节，%2").arg(QString::number(size), hash);
    };
    // The actual side is cut down to the fields the expected side has, so both halves compare like
    // with like. For example, with expectedSize -1 and an expected hash, the actual size 10 is
    // passed as -1, and only the actual hash is shown.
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

QString requestFailedText(HttpFailure failure, const QString &clientText, const QString &localPath)
{
    switch (failure) {
    case HttpFailure::WriteFailed:
        // A failed write ignores the client's text and reports which local file could not be
        // saved.
        return cannotSaveText(localPath);
    case HttpFailure::Stalled:
    case HttpFailure::ShortBody:
        // The client's text says what went wrong; the user also needs to know which file.
        return FetchText::tr("出现错误，原因是%1：%2").arg(clientText, localPath);
    case HttpFailure::None:
    case HttpFailure::Network:
    case HttpFailure::Aborted:
    case HttpFailure::Status:
    case HttpFailure::Coding:
    case HttpFailure::Protocol:
    case HttpFailure::Untrusted:
    case HttpFailure::Proxy:
        break;
    }
    // Network, status and the other client failures show the client's text alone, without the file
    // path.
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
    // The reason is bracketed only when there is one. answerFaultText returns empty for None and
    // both coding faults, so those cases keep the plain phrase.
    if (!why.isEmpty())
        text = FetchText::tr("%1（%2）").arg(text, why);
    return text;
}

QString withDetail(const QString &sentence, const QString &detail)
{
    // An empty detail leaves the sentence unchanged, and no trailing newline is added.
    return detail.isEmpty() ? sentence : sentence + u'\n' + detail;
}

namespace {
// What the client's own checks found, in brackets after "not valid HTTP".
QString answerFaultText(AnswerFault fault)
{
    switch (fault) {
    case AnswerFault::HeadTooLarge:
        return FetchText::tr("回答头超过 1 MiB");
    case AnswerFault::BadLength:
        return FetchText::tr("Content-Length 无效或不一致");
    case AnswerFault::RangeMismatch:
        return FetchText::tr("部分内容与请求不符");
    case AnswerFault::OtherVersion:
        return FetchText::tr("部分内容属于文件的另一个版本");
    case AnswerFault::BodyTooLong:
        return FetchText::tr("收到的内容比声明的长度长");
    case AnswerFault::None:
    case AnswerFault::ContentCoding:
    case AnswerFault::TransferCoding:
        // The two coding faults get their own sentences in transferFailureText under
        // HttpFailure::Coding, so they add no bracketed reason here.
        break;
    }
    return QString();
}
} // namespace

QString transferFailureText(const HttpFailureReport &report)
{
    switch (report.kind) {
    case HttpFailure::None:
        return QString();
    case HttpFailure::Aborted:
        return FetchText::tr("操作已取消");
    case HttpFailure::Stalled:
        return FetchText::tr("连接超时：%1 秒内没有收到任何数据").arg(report.stallSeconds);
    case HttpFailure::ShortBody:
        // A negative announced size means the server sent no length, so only the received count
        // can be given. Received 500 with announced 1000 gives the second sentence instead.
        if (report.announced < 0)
            return FetchText::tr("文件不完整，连接在文件传完之前断开了（已收到 %1 字节）")
                .arg(report.received);
        return FetchText::tr("文件不完整，只收到 %1 字节，服务器声明有 %2 字节")
            .arg(report.received)
            .arg(report.announced);
    case HttpFailure::WriteFailed:
        return FetchText::tr("无法写入文件");
    case HttpFailure::Status:
        // The server's reason phrase is passed through as sent, and it may be empty.
        return report.reason;
    case HttpFailure::Coding:
        // Only ContentCoding names Content-Encoding; any other fault under Coding is reported as
        // Transfer-Encoding.
        if (report.fault == AnswerFault::ContentCoding)
            return FetchText::tr("服务器以无法识别的编码发送文件（Content-Encoding: %1）")
                .arg(report.coding);
        return FetchText::tr("服务器以无法识别的编码发送文件（Transfer-Encoding: %1）")
            .arg(report.coding);
    case HttpFailure::Network:
    case HttpFailure::Protocol:
    case HttpFailure::Untrusted:
    case HttpFailure::Proxy:
        break;
    }
    // These four kinds are described by report.problem, with the client's own fault in brackets.
    return networkProblemText(report.problem, answerFaultText(report.fault));
}

QString requestFailureText(const HttpFailureReport &report, const QString &file,
                           const QString &notFound)
{
    // Status answers are handled before the transport texts and get no detail line. A 404 uses the
    // caller's notFound text, and any other status uses the refusal with the reason phrase.
    if (report.kind == HttpFailure::Status)
        return report.status == 404 ? notFound : downloadRefusedText(report.reason);
    // Otherwise the transport sentence becomes the client text, requestFailedText adds the file
    // where its kind needs it, and report.detail follows on its own line.
    return withDetail(requestFailedText(report.kind, transferFailureText(report), file),
                      report.detail);
}
