#include "fetchtext.h"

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

QString requestFailedText(HttpClient::Failure failure, const QString &clientText,
                          const QString &localPath)
{
    switch (failure) {
    case HttpClient::Failure::WriteFailed:
        return cannotSaveText(localPath);
    case HttpClient::Failure::Stalled:
    case HttpClient::Failure::ShortBody:
        // The client's text says what went wrong; the user also needs to know which file.
        return QStringLiteral("出现错误，原因是") + clientText + QStringLiteral("：") + localPath;
    case HttpClient::Failure::None:
    case HttpClient::Failure::Network:
    case HttpClient::Failure::Aborted:
        break;
    }
    return QStringLiteral("出现错误，原因是") + clientText;
}
