/*
 * Turns run failures, HTTP failure reports and stick error numbers into the translated sentences
 * the user sees. runFailureText() switches on the failure's kind. Stick errors are first sorted
 * into a StickRefusal through stickio::kindOf(). Request failures go through requestFailureText(),
 * which uses transferFailureText() and networkProblemText() and adds a detail line for support.
 * All texts share the FailureText translation context.
 */
#include "runfailure.h"

#include "catalogue.h"
#include "stickio.h"
#include "sticknames.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
// The translation context of every text below.
class FailureText
{
    // Gives the class a static tr(), so the strings below are translated under this context
    // without a QObject.
    Q_DECLARE_TR_FUNCTIONS(FailureText)
};

// What the stick's refusal means for the user, from the system's error number.
enum class StickRefusal
{
    NoSpace,  // ENOSPC, EDQUOT
    TooLarge, // EFBIG: more than one file may hold on this file system
    ReadOnly, // EROFS, EACCES, EPERM: write-protected, mounted read-only, or not ours to write
    Gone,     // EIO, ENODEV, ENXIO, a folder that no longer exists: pulled out or broken
    Other
};

// Any error kind other than the four named, such as NotFolder or NoMemory, becomes Other.
StickRefusal stickRefusal(int systemError)
{
    switch (stickio::kindOf(systemError)) {
    case stickio::ErrorKind::NoSpace:
        return StickRefusal::NoSpace;
    case stickio::ErrorKind::TooLarge:
        return StickRefusal::TooLarge;
    case stickio::ErrorKind::ReadOnly:
        return StickRefusal::ReadOnly;
    case stickio::ErrorKind::Gone:
        return StickRefusal::Gone;
    default:
        return StickRefusal::Other;
    }
}

// Other gives an empty string, so callers either test for emptiness (BootConfigWrite) or return
// before calling it (stickWriteFailedText).
QString refusalCause(StickRefusal refusal)
{
    switch (refusal) {
    case StickRefusal::NoSpace:
        return FailureText::tr("U盘空间不足");
    case StickRefusal::TooLarge:
        return FailureText::tr("文件超过U盘文件系统允许的大小");
    case StickRefusal::ReadOnly:
        return FailureText::tr("U盘是只读的");
    case StickRefusal::Gone:
        return FailureText::tr("U盘已拔出或损坏");
    case StickRefusal::Other:
        break;
    }
    return QString();
}

QString cannotSaveText(const QString &path)
{
    // The fallback when the error number points to no one cause, so the sentence lists the likely
    // ones as a question.
    return FailureText::tr("无法把文件完整写入U盘（U盘已满、只读或已拔出？）：%1").arg(path);
}

// A file the stick refused to take (create, write, sync or rename).
QString stickWriteFailedText(const QString &path, int error)
{
    // Builds cause, detail and path. Only TooLarge and ReadOnly add a bracketed detail; for
    // NoSpace and Gone the detail is empty, so %2 expands to nothing.
    const StickRefusal refusal = stickRefusal(error);
    if (refusal == StickRefusal::Other)
        return cannotSaveText(path);
    QString detail;
    if (refusal == StickRefusal::TooLarge)
        detail = FailureText::tr("（FAT32 每个文件最多 4 GiB，exFAT 或 NTFS 可以保存更大的文件）");
    else if (refusal == StickRefusal::ReadOnly)
        detail = FailureText::tr("（写保护或只读挂载）");
    return FailureText::tr("%1%2，无法写入文件：%3").arg(refusalCause(refusal), detail, path);
}

// The short text for a connection problem, with a reason of our own after it in brackets
// where there is one ("服务器的回答不是有效的 HTTP（回答头超过 1 MiB）").
QString networkProblemText(NetworkProblem problem, const QString &why)
{
    // Every enumerator sets the text; a value outside the enum would leave it empty.
    QString text;
    switch (problem) {
    case NetworkProblem::NoHost:
        text = FailureText::tr("地址中没有服务器名");
        break;
    case NetworkProblem::HostNotFound:
        text = FailureText::tr("找不到服务器");
        break;
    case NetworkProblem::ProxyNotFound:
        text = FailureText::tr("找不到代理服务器");
        break;
    case NetworkProblem::Refused:
        text = FailureText::tr("服务器拒绝连接");
        break;
    case NetworkProblem::ProxyRefused:
        text = FailureText::tr("代理服务器拒绝连接");
        break;
    case NetworkProblem::ProxyNeedsPassword:
        text = FailureText::tr("代理服务器要求密码");
        break;
    case NetworkProblem::Reset:
        text = FailureText::tr("连接被服务器中断");
        break;
    case NetworkProblem::ClosedEarly:
        text = FailureText::tr("服务器没有回答就断开了连接");
        break;
    case NetworkProblem::TimedOut:
        text = FailureText::tr("连接超时");
        break;
    case NetworkProblem::Untrusted:
        text = FailureText::tr("服务器的证书不可信");
        break;
    case NetworkProblem::WrongName:
        text = FailureText::tr("服务器的证书不属于这个地址");
        break;
    case NetworkProblem::TlsFailed:
        text = FailureText::tr("无法建立加密连接");
        break;
    case NetworkProblem::NotHttp:
        text = FailureText::tr("服务器的回答不是有效的 HTTP");
        break;
    case NetworkProblem::Other:
        text = FailureText::tr("网络错误");
        break;
    }
    // The bracketed reason is appended only when there is one, so most problems show the bare
    // sentence.
    if (!why.isEmpty())
        text = FailureText::tr("%1（%2）").arg(text, why);
    return text;
}

// What the client's own checks found, in brackets after "not valid HTTP".
QString answerFaultText(AnswerFault fault)
{
    // None and the two coding faults give an empty string: coding faults get a sentence of their
    // own in transferFailureText(), so nothing is bracketed after "not valid HTTP".
    switch (fault) {
    case AnswerFault::HeadTooLarge:
        return FailureText::tr("回答头超过 1 MiB");
    case AnswerFault::BadLength:
        return FailureText::tr("Content-Length 无效或不一致");
    case AnswerFault::RangeMismatch:
        return FailureText::tr("部分内容与请求不符");
    case AnswerFault::OtherVersion:
        return FailureText::tr("部分内容属于文件的另一个版本");
    case AnswerFault::BodyTooLong:
        return FailureText::tr("收到的内容比声明的长度长");
    case AnswerFault::None:
    case AnswerFault::ContentCoding:
    case AnswerFault::TransferCoding:
        break;
    }
    return QString();
}

// The line under a failed request's sentence: which file (unless the sentence names it), at
// which URL, and libcurl's own words where it gave any
// ("/media/usb/a.img：http://…/a.img（Couldn't connect to server）"). It tells a wrong server
// address from a file the server lacks.
QString requestDetailLine(const HttpFailureReport &report, const QString &file)
{
    // Each part is skipped when empty. With file "a.img", URL "u" and detail "d" the line is
    // "a.img：u（d）"; with only a detail it is just that detail.
    QString line = file;
    if (!report.url.isEmpty())
        line = line.isEmpty() ? report.url : FailureText::tr("%1：%2").arg(line, report.url);
    if (!report.detail.isEmpty())
        line =
            line.isEmpty() ? report.detail : FailureText::tr("%1（%2）").arg(line, report.detail);
    return line;
}

// A request that failed: notFound for a 404, the refusal for another status, otherwise the
// transport's sentence for file; the detail line under it for support.
QString requestFailureText(const HttpFailureReport &report, const QString &file,
                           const QString &notFound)
{
    QString sentence;
    bool sentenceNamesFile = false;
    // A 404 uses the caller's text, so a missing file and a missing signature read differently;
    // any other status shows the server's reason phrase.
    if (report.kind == HttpFailure::Status) {
        sentence = report.status == 404 ? notFound
                                        : FailureText::tr("下载失败，原因是 %1").arg(report.reason);
    } else {
        // The transport's sentence is computed for every non-status kind but only used outside
        // WriteFailed.
        const QString why = transferFailureText(report);
        switch (report.kind) {
        case HttpFailure::WriteFailed:
            // A write failure is the stick's refusal, not the network's, so it gets the stick
            // sentence that names the file.
            sentence = cannotSaveText(file);
            sentenceNamesFile = true;
            break;
        case HttpFailure::Stalled:
        case HttpFailure::ShortBody:
            // The sentence says what went wrong; the user also needs to know which file.
            sentence = FailureText::tr("出现错误，原因是%1：%2").arg(why, file);
            sentenceNamesFile = true;
            break;
        default:
            sentence = FailureText::tr("出现错误，原因是%1").arg(why);
            break;
        }
    }
    // When the sentence already names the file, an empty file is passed so the detail line does
    // not repeat it.
    const QString detail = requestDetailLine(report, sentenceNamesFile ? QString() : file);
    // The detail goes on a second line only when there is one.
    return detail.isEmpty() ? sentence : sentence + u'\n' + detail;
}

// The file's size or hash against the catalogue's; the second line gives both.
QString checksumText(const RunFailure &failure)
{
    // Describes one side: no size and no hash gives an empty string, only a hash gives "SHA-256
    // …", only a size gives "N 字节", and both give the size then the hash.
    const auto describe = [](qint64 size, const QByteArray &hex) {
        const QString hash = QStringLiteral("SHA-256 ") + QString::fromLatin1(hex);
        if (size < 0)
            return hex.isEmpty() ? QString() : hash;
        if (hex.isEmpty())
            return FailureText::tr("%1 字节").arg(size);
        return FailureText::tr("%1 字节，%2").arg(QString::number(size), hash);
    };
    // The actual side shows only what the catalogue gave. For example, with an expected size of 10
    // and no hash, an actual size of 12 and hash "ab" gives "应为 10 字节；实际为 12 字节", and the actual
    // hash is hidden.
    const bool sizeGiven = failure.expectedSize >= 0;
    const bool hashGiven = !failure.expectedSha256Hex.isEmpty();
    return FailureText::tr("文件校验失败：%1\n应为 %2；实际为 %3")
        .arg(failure.file, describe(failure.expectedSize, failure.expectedSha256Hex),
             describe(sizeGiven ? failure.actualSize : -1,
                      hashGiven ? failure.actualSha256Hex : QByteArray()));
}

// The server's file is not the size the catalogue gives; the server, not the stick, is at fault.
QString serverSizeText(const RunFailure &failure)
{
    // A negative actual size selects the text saying the body ran past the catalogue's size;
    // otherwise both the catalogue's and the server's figures are shown.
    if (failure.actualSize < 0)
        return FailureText::tr("服务器发送的文件与目录给出的大小不符：%1\n"
                               "目录给出 %2 字节；服务器发送的内容超过了这个大小")
            .arg(failure.file, QString::number(failure.expectedSize));
    return FailureText::tr("服务器发送的文件与目录给出的大小不符：%1\n"
                           "目录给出 %2 字节；服务器声明 %3 字节")
        .arg(failure.file, QString::number(failure.expectedSize),
             QString::number(failure.actualSize));
}

// The server has no signature beside the catalogue (404).
QString catalogueUnsignedText()
{
    return FailureText::tr("服务器上没有目录文件 index.xml 的签名（index.xml.minisig），"
                           "无法确认目录来自制造商。U盘没有任何改动");
}

// A refused signature; highestSerialSeen for the replay's text.
QString signatureProblemText(const SignatureVerdict &verdict, qint64 highestSerialSeen)
{
    // Every refusal ends with the sentence that the stick was left unchanged; Good, and any value
    // outside the enum, give an empty string.
    const QString unchanged = FailureText::tr("U盘没有任何改动");
    switch (verdict.check) {
    case SignatureCheck::Good:
        break;
    case SignatureCheck::TooLarge:
    // An oversized signature and an unparsable one share one text.
    case SignatureCheck::Malformed:
        return FailureText::tr(
                   "目录文件的签名 index.xml.minisig 格式无效，无法确认目录来自制造商。") +
               unchanged;
    case SignatureCheck::Legacy:
        return FailureText::tr("目录文件的签名 index.xml.minisig 是不再接受的旧格式（未经预散列），"
                               "无法确认目录来自制造商。") +
               unchanged;
    case SignatureCheck::UnknownKey:
        return FailureText::tr("目录文件 index.xml 的签名来自本程序不认识的密钥（%1），"
                               "无法确认目录来自制造商。")
                   .arg(keyIdText(verdict.keyId)) +
               unchanged;
    case SignatureCheck::BadSignature:
        return FailureText::tr("目录文件 index.xml 与它的签名不符，目录可能在传输中被篡改。") +
               unchanged;
    case SignatureCheck::BadTrustedComment:
        return FailureText::tr("目录文件签名中的可信注释与签名不符，签名可能被篡改。") + unchanged;
    case SignatureCheck::NoFreshness:
        return FailureText::tr("目录文件的签名没有注明序号和有效期（serial=、expires=），"
                               "无法确认目录是最新的。") +
               unchanged;
    case SignatureCheck::Expired:
        // The expiry is printed with an explicit pattern, so the figure does not change with the
        // system locale.
        return FailureText::tr("目录文件 index.xml 已于 %1（UTC）过期。也可能是这台电脑的日期和时间"
                               "不对，请检查电脑的时钟。")
                   .arg(verdict.freshness.expires.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) +
               unchanged;
    case SignatureCheck::Replayed:
        // The chained arg() calls fill %1 with the offered serial and then %2 with the highest one
        // seen.
        return FailureText::tr("服务器给出的目录文件 index.xml（序号 %1）比这台电脑以前用过的"
                               "（序号 %2）旧，可能是有人送来了过时的目录。")
                   .arg(verdict.freshness.serial)
                   .arg(highestSerialSeen) +
               unchanged;
    }
    return QString();
}

// Bytes, and for a reader the same in MiB.
QString sizeFigure(qint64 bytes)
{
    // Shows the bytes, then MiB with one decimal: 3145728 bytes gives "3145728 字节（3.0 MiB）".
    return FailureText::tr("%1 字节（%2 MiB）")
        .arg(bytes)
        .arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

QString stickLimitText(const StickLimitProblem &problem)
{
    using What = StickLimitProblem::What;
    // None, and any value outside the enum, give an empty string.
    switch (problem.what) {
    case What::None:
        break;
    case What::NoRoom:
        // Both figures pass through sizeFigure(), so the user sees bytes and MiB for the space
        // needed and the space free.
        return FailureText::tr("U盘空间不足，无法保存 %1：写到这个文件共需要 %2，U盘上只有 %3可用")
            .arg(problem.name, sizeFigure(problem.needed), sizeFigure(problem.limit));
    case What::FileTooLarge:
        return FailureText::tr(
                   "文件 %1 有 %2 字节，FAT32 格式的U盘每个文件最多只能保存 %3 "
                   "字节；请把U盘格式化为 exFAT 或 NTFS（它们可以保存更大的文件）后再试")
            .arg(problem.name, QString::number(problem.needed), QString::number(problem.limit));
    case What::ControlCharacter:
        return FailureText::tr("文件名含有控制字符，U盘（FAT32、exFAT、NTFS）上无法保存：%1")
            .arg(problem.name);
    case What::RefusedCharacter:
        return FailureText::tr("文件名含有字符 %1，U盘（FAT32、exFAT、NTFS）上无法保存：%2")
            .arg(QString(problem.character), problem.name);
    case What::TrailingDotOrSpace:
        return FailureText::tr("文件名以点或空格结尾，U盘（FAT32、exFAT、NTFS）上无法保存：%1")
            .arg(problem.name);
    case What::DeviceName:
        return FailureText::tr(
                   "文件名是 Windows 保留的设备名，U盘（FAT32、exFAT、NTFS）上无法保存：%1")
            .arg(problem.name);
    case What::PathTooLong:
        return FailureText::tr("文件在U盘上的路径超过 Windows 允许的 %1 个字符，请选择层次较浅的"
                               "文件夹：%2")
            .arg(QString::number(problem.limit), problem.name);
    case What::NetworkDrive:
        return FailureText::tr("所选的文件夹在网络共享上，不是U盘：请选择U盘上的文件夹");
    case What::OpticalDrive:
        return FailureText::tr("所选的文件夹在光盘上，不是U盘：请选择U盘上的文件夹");
    }
    return QString();
}

// The system's own words for an error number.
QString systemErrorText(int error)
{
    // Kept as its own function so readBackFailedText() reads as our cause against the system's
    // words.
    return stickio::errorText(error);
}

// A file that could not be read back: why in our words where the error number tells it (the
// system's words then follow on a line of their own, for support), else in the system's.
QString readBackFailedText(const QString &path, int error)
{
    // Our own cause is given only for NoMemory or Gone; otherwise the system's words fill the
    // brackets and no second line is added, so they are never shown twice.
    QString cause;
    if (stickio::kindOf(error) == stickio::ErrorKind::NoMemory)
        cause = FailureText::tr("内存不足");
    else if (stickRefusal(error) == StickRefusal::Gone)
        cause = refusalCause(StickRefusal::Gone);
    const QString system = systemErrorText(error);
    const QString sentence =
        FailureText::tr("无法从U盘读回文件进行校验（%1），文件仍在U盘上，但没有经过校验：%2")
            .arg(cause.isEmpty() ? system : cause, path);
    return cause.isEmpty() ? sentence : sentence + u'\n' + system;
}

QString notFoundOnServerText()
{
    // The not-found text for ordinary files; the catalogue signature uses catalogueUnsignedText()
    // instead.
    return FailureText::tr("无法在服务器中找到文件");
}
} // namespace

// The transport's sentence for a failed request. Network, Protocol, Untrusted and Proxy fall
// through to networkProblemText(), with any fault the client's own checks found in brackets.
QString transferFailureText(const HttpFailureReport &report)
{
    switch (report.kind) {
    case HttpFailure::None:
        return QString();
    case HttpFailure::Aborted:
        return FailureText::tr("操作已取消");
    case HttpFailure::Stalled:
        return FailureText::tr("连接超时：%1 秒内没有收到任何数据").arg(report.stallSeconds);
    case HttpFailure::ShortBody:
        // A negative announced size means no length was announced, so the text says only how much
        // arrived before the connection closed.
        if (report.announced < 0)
            return FailureText::tr("文件不完整，连接在文件传完之前断开了（已收到 %1 字节）")
                .arg(report.received);
        return FailureText::tr("文件不完整，只收到 %1 字节，服务器声明有 %2 字节")
            .arg(report.received)
            .arg(report.announced);
    case HttpFailure::WriteFailed:
        return FailureText::tr("无法写入文件");
    case HttpFailure::Status:
        return report.reason;
    case HttpFailure::Coding:
        // The fault tells which header carried the unknown coding; every other Coding fault is
        // reported as Transfer-Encoding.
        if (report.fault == AnswerFault::ContentCoding)
            return FailureText::tr("服务器以无法识别的编码发送文件（Content-Encoding: %1）")
                .arg(report.coding);
        return FailureText::tr("服务器以无法识别的编码发送文件（Transfer-Encoding: %1）")
            .arg(report.coding);
    case HttpFailure::Network:
    case HttpFailure::Protocol:
    case HttpFailure::Untrusted:
    case HttpFailure::Proxy:
        break;
    }
    return networkProblemText(report.problem, answerFaultText(report.fault));
}

// Maps each kind of RunFailure to its text; None, and any value outside the enum, give an empty
// string.
QString runFailureText(const RunFailure &failure)
{
    using What = RunFailure::What;
    const QString &file = failure.file;
    switch (failure.what) {
    case What::None:
        return QString();
    case What::StickCreate:
        // The folder chosen for the stick is a plain file (or lies below one).
        if (stickio::kindOf(failure.error) == stickio::ErrorKind::NotFolder)
            return FailureText::tr("%1 不是文件夹").arg(QFileInfo(file).path());
        // An unclassified create error gets the open-for-writing text; classified refusals share
        // the write texts.
        if (stickRefusal(failure.error) == StickRefusal::Other)
            return FailureText::tr("无法以只写方式打开文件 %1").arg(file);
        return stickWriteFailedText(file, failure.error);
    case What::StickWrite:
        return stickWriteFailedText(file, failure.error);
    case What::StickMismatch:
        return FailureText::tr(
                   "U盘上的文件与下载的内容不一致，U盘可能已损坏，或者实际容量小于它报告的容量：%1")
            .arg(file);
    case What::StickOverwritten:
        return FailureText::tr("U盘上先写入的数据被后来写入的数据覆盖了，这个U盘的实际容量很可能"
                               "小于它报告的容量，请换一个U盘：%1")
            .arg(file);
    case What::StickUnreadable:
        // An error number of 0 means the system gave none, so the text falls back to a pulled-out
        // or broken stick.
        if (failure.error == 0)
            return FailureText::tr("无法从U盘读回文件，U盘可能已拔出或损坏：%1").arg(file);
        return readBackFailedText(file, failure.error);
    case What::StickReplaced:
        return FailureText::tr("文件写入U盘后被其他程序改动或替换了，它保持原样，没有经过校验：%1")
            .arg(file);
    case What::Request:
        // Files and the signature share one builder and differ only in what a 404 says.
        return requestFailureText(failure.request, file, notFoundOnServerText());
    case What::SignatureRequest:
        return requestFailureText(failure.request, file, catalogueUnsignedText());
    case What::CatalogueTooLarge:
        return FailureText::tr("目录文件 index.xml 超过 %1 MiB，不是有效的目录，无法制作U盘")
            .arg(maxCatalogueBytes / (1024 * 1024));
    case What::Signature:
        return signatureProblemText(failure.signature, failure.highestSerialSeen);
    case What::Checksum:
        return checksumText(failure);
    case What::ServerSize:
        return serverSizeText(failure);
    case What::StickLimit:
        return stickLimitText(failure.limit);
    case What::InvalidName:
        return FailureText::tr("目录中的文件名无效，无法保存到U盘：%1").arg(file);
    case What::NameTooLong:
        return FailureText::tr("文件名太长，U盘上无法保存（最多 %1 字节）：%2")
            .arg(QString::number(maxStickNameBytes), file);
    case What::SameStickFile:
        return FailureText::tr("目录中的两个文件会保存成U盘上的同一个文件：%1 和 %2")
            .arg(failure.otherFile, file);
    case What::ChecksumMalformed:
        return FailureText::tr("目录文件 index.xml 中的文件校验值或大小无效：%1").arg(file);
    case What::Unchecked:
        return FailureText::tr("目录文件 index.xml 没有给出这个文件的校验值和大小，"
                               "签名保护不到它，无法制作U盘：") +
               file;
    case What::NoFiles:
        return FailureText::tr("所选的系统在目录文件 index.xml 中没有任何文件，无法制作U盘");
    case What::CatalogueUnreadable:
        return FailureText::tr("Cannot open %1 readonly").arg(file);
    case What::NoSystems:
        return FailureText::tr("目录文件 index.xml 中没有可供选择的系统，无法制作U盘");
    case What::BootConfigUnreadable:
        return FailureText::tr("Cannot open boot.cfg ReadOnly");
    case What::BootConfigMarkers:
        return FailureText::tr("boot.cfg context wrong");
    case What::BootConfigWrite: {
        // An unclassified error gives an empty cause, and the sentence then ends with no brackets.
        const QString cause = refusalCause(stickRefusal(failure.error));
        return FailureText::tr("无法以写的方式打开boot.cfg") +
               (cause.isEmpty() ? cause : FailureText::tr("（%1）").arg(cause));
    }
    }
    return QString();
}
