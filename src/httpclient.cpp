#include "httpclient.h"

#include "serverurl.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

namespace {
// Bytes moved from the reply into the device per write call.
constexpr qint64 chunkBytes = 256 * 1024;
} // namespace

HttpClient::HttpClient(QObject *parent) : QObject(parent), manager(new QNetworkAccessManager(this))
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    stallTimer.setSingleShot(true);
    connect(&stallTimer, &QTimer::timeout, this, &HttpClient::onStalled);
}

HttpClient::~HttpClient()
{
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        delete reply;
    }
}

void HttpClient::setStallTimeout(int milliseconds)
{
    stallTimeoutMs = milliseconds;
}

int HttpClient::get(const QUrl &url, QIODevice *target)
{
    if (reply)
        abortInOwnThread();

    device = target;
    currentId = nextId++;
    headerSeen = false;
    received = 0;
    lastFailure = Failure::None;
    lastError.clear();

    QNetworkRequest request(requestUrl(url));
    // Every status but 200 is the caller's to judge, redirects included.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The file is stored as the server holds it: no transparent decompression, so the announced
    // length is the length of what we write.
    request.setRawHeader("Accept-Encoding", "identity");

    reply = manager->get(request);
    reply->setReadBufferSize(readBufferBytes);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpClient::onMetaDataChanged);
    connect(reply, &QNetworkReply::readyRead, this, &HttpClient::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &HttpClient::onFinished);
    stallTimer.start(stallTimeoutMs);
    return currentId;
}

void HttpClient::abort()
{
    if (QThread::currentThread() == thread())
        abortInOwnThread();
    else
        QMetaObject::invokeMethod(this, &HttpClient::abortInOwnThread, Qt::QueuedConnection);
}

void HttpClient::abortInOwnThread()
{
    if (!reply || finishing)
        return;
    lastFailure = Failure::Aborted;
    reply->abort(); // finishes the reply: onFinished() reports it
}

void HttpClient::fail(Failure failure, const QString &text)
{
    if (!reply)
        return;
    lastFailure = failure;
    lastError = text;
    if (!finishing)
        reply->abort(); // finishes the reply: onFinished() reports it
}

void HttpClient::onMetaDataChanged()
{
    if (headerSeen || !reply)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    headerSeen = true;
    stallTimer.start(stallTimeoutMs);
    emit responseHeaderReceived(
        status.toInt(), reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
}

void HttpClient::onReadyRead()
{
    if (!reply)
        return;
    onMetaDataChanged();
    stallTimer.start(stallTimeoutMs);
    bool written = false;
    while (reply && reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(qMin(reply->bytesAvailable(), chunkBytes));
        if (chunk.isEmpty())
            break;
        // A short write means the medium is full, read-only or gone: the file cannot be whole.
        if (!device || device->write(chunk) != chunk.size()) {
            fail(Failure::WriteFailed, device ? device->errorString() : QString());
            return;
        }
        received += chunk.size();
        written = true;
    }
    // Progress counts what reached the device, reported as it happens (the reply's own progress
    // signal is rate-limited and can lag behind a transfer that then stalls).
    if (written) {
        const QVariant length =
            reply ? reply->header(QNetworkRequest::ContentLengthHeader) : QVariant();
        emit dataReadProgress(received, length.isValid() ? length.toLongLong() : -1);
    }
}

void HttpClient::onStalled()
{
    const int seconds = (stallTimeoutMs + 999) / 1000;
    fail(Failure::Stalled, QStringLiteral("连接超时：%1 秒内没有收到任何数据").arg(seconds));
}

void HttpClient::onFinished()
{
    QNetworkReply *finished = reply;
    if (!finished || finishing)
        return;
    finishing = true;
    stallTimer.stop();

    if (lastFailure == Failure::None) {
        onMetaDataChanged();
        onReadyRead(); // whatever is still buffered
    }
    if (lastFailure == Failure::None && finished->error() != QNetworkReply::NoError) {
        lastFailure = Failure::Network;
        lastError = finished->errorString();
    }
    if (lastFailure == Failure::None || lastFailure == Failure::Network) {
        // A connection closed before the announced length arrived is a truncated file,
        // whatever the transport made of it.
        const QVariant length = finished->header(QNetworkRequest::ContentLengthHeader);
        const int status = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200 && length.isValid() && received < length.toLongLong()) {
            const QString cause = lastFailure == Failure::Network ? lastError : QString();
            lastFailure = Failure::ShortBody;
            lastError = QStringLiteral("文件不完整，只收到 %1 字节，服务器声明有 %2 字节")
                            .arg(received)
                            .arg(length.toLongLong());
            if (!cause.isEmpty())
                lastError += QStringLiteral("（") + cause + QStringLiteral("）");
        }
    }
    if (lastFailure != Failure::None && lastError.isEmpty())
        lastError = finished->errorString();

    finished->disconnect(this);
    finished->deleteLater();
    reply = nullptr;
    device = nullptr;
    finishing = false;
    emit requestFinished(currentId, lastFailure != Failure::None);
}
