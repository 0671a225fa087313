/*
 * Runs one HTTP/1.1 GET at a time over a socket it owns, and writes the response body into the
 * caller's device as it arrives. get() resets the per-request state, builds the request text and
 * opens a plain or TLS connection, either directly or through the system proxy; onConnected() then
 * sends the request. Each readyRead moves a stage machine forward: status line, headers, then a
 * raw body or the chunked steps (size line, data, line end, trailers). Every ending, whether
 * success, error, stall or abort, passes through finish(). finish() sets Stage::Idle, and every
 * handler checks that stage first and returns when it finds it.
 */
#include "httpclient.h"

#include "serverurl.h"

#include <QIODevice>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QThread>

namespace {
// Bytes moved from the socket into the device per write call.
constexpr qint64 chunkBytes = 256 * 1024;
// A status line, a header line or a chunk-size line longer than this is not HTTP we can use,
// and neither is a response head larger than the last figure.
constexpr qint64 maxLineBytes = 16 * 1024;
// headerBytes adds up trimmed lines, so line ends and surrounding blanks do not count toward this
// limit.
constexpr qint64 maxHeadBytes = 256 * 1024;

QString brokenResponseText()
{
    return QStringLiteral("服务器的回答不是有效的 HTTP");
}

// announced is -1 when no length was given (chunked, or no Content-Length), so only the received
// count can be named.
QString truncatedText(qint64 received, qint64 announced)
{
    if (announced < 0)
        return QStringLiteral("文件不完整，连接在文件传完之前断开了（已收到 %1 字节）")
            .arg(received);
    return QStringLiteral("文件不完整，只收到 %1 字节，服务器声明有 %2 字节")
        .arg(received)
        .arg(announced);
}

QByteArray hostHeader(const QUrl &url, int defaultPort)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']'; // an IPv6 address
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());
    return host;
}
} // namespace

HttpClient::HttpClient(QObject *parent) : QObject(parent)
{
    // This setting is process-wide; it makes proxyForQuery() in get() return the system's proxies.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    stallTimer.setSingleShot(true);
    connect(&stallTimer, &QTimer::timeout, this, &HttpClient::onStalled);
}

HttpClient::~HttpClient()
{
    // Disconnecting first keeps abort()'s own signals from reaching the handlers, so destruction
    // emits no requestFinished.
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

void HttpClient::setStallTimeout(int milliseconds)
{
    stallTimeoutMs = milliseconds;
}

int HttpClient::get(const QUrl &url, QIODevice *target)
{
    // Aborting emits requestFinished for the old id synchronously, before currentId moves on. Ids
    // count up from 1.
    if (stage != Stage::Idle)
        abortInOwnThread();

    device = target;
    currentId = nextId++;
    statusCode = 0;
    reasonPhrase.clear();
    headerBytes = 0;
    contentLength = -1;
    chunked = false;
    chunkLeft = 0;
    received = 0;
    lastFailure = Failure::None;
    lastError.clear();
    stage = Stage::Connecting;

    const QUrl sent = requestUrl(url);
    const bool tls = sent.scheme() == QLatin1String("https");
    const int defaultPort = tls ? 443 : 80;
    if (sent.host().isEmpty()) {
        // Reported from the event loop, like every other end of a request.
        const int id = currentId;
        // The id and stage check drops this report when a later get() or abort() has already
        // replaced or ended the request.
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (currentId == id && stage == Stage::Connecting)
                    finish(Failure::Network, QStringLiteral("地址中没有服务器名"));
            },
            Qt::QueuedConnection);
        return currentId;
    }

    QByteArray target_ = sent.path(QUrl::FullyEncoded).toLatin1();
    if (target_.isEmpty())
        target_ = "/";

    socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
    // Set before the connection opens: the socket never holds more than this unread.
    socket->setReadBufferSize(readBufferBytes);

    QString connectHost = sent.host();
    quint16 connectPort = quint16(sent.port(defaultPort));
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(sent));
    QNetworkProxy proxy = proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
    if (!tls && (proxy.type() == QNetworkProxy::HttpProxy ||
                 proxy.type() == QNetworkProxy::HttpCachingProxy)) {
        // Plain HTTP through a web proxy: ask the proxy for the absolute URL.
        target_ = sent.toEncoded();
        connectHost = proxy.hostName();
        connectPort = proxy.port();
        // The socket itself connects straight to the proxy's host and port, which were set just
        // above.
        socket->setProxy(QNetworkProxy::NoProxy);
    } else {
        if (proxy.type() == QNetworkProxy::HttpCachingProxy)
            proxy.setType(QNetworkProxy::HttpProxy); // a tunnel for TLS
        socket->setProxy(proxy);
    }

    request = "GET " + target_ + " HTTP/1.1\r\n";
    request += "Host: " + hostHeader(sent, defaultPort) + "\r\n";
    request += "User-Agent: kabrino/1.0\r\n";
    request += "Accept: */*\r\n";
    // The file is stored as the server holds it: its announced length is what we must write.
    request += "Accept-Encoding: identity\r\n";
    // Because the server closes after one answer, the close marks the end of a body with no
    // announced length (see onDisconnected).
    request += "Connection: close\r\n\r\n";

    connect(socket, &QTcpSocket::readyRead, this, &HttpClient::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpClient::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &HttpClient::onSocketError);
    if (tls) {
        auto *ssl = static_cast<QSslSocket *>(socket.data());
        connect(ssl, &QSslSocket::encrypted, this, &HttpClient::onConnected);
        ssl->connectToHostEncrypted(connectHost, connectPort);
    } else {
        connect(socket, &QTcpSocket::connected, this, &HttpClient::onConnected);
        socket->connectToHost(connectHost, connectPort);
    }
    // The stall timer already runs during connecting and the TLS handshake, so a server that never
    // answers also ends as Stalled.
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
    if (stage != Stage::Idle)
        finish(Failure::Aborted, QStringLiteral("操作已取消"));
}

void HttpClient::onConnected()
{
    if (stage != Stage::Connecting)
        return;
    stage = Stage::StatusLine;
    stallTimer.start(stallTimeoutMs);
    socket->write(request);
}

void HttpClient::onStalled()
{
    // Rounds up to whole seconds: 1500 ms gives 2, and 60000 ms gives 60.
    const int seconds = (stallTimeoutMs + 999) / 1000;
    finish(Failure::Stalled, QStringLiteral("连接超时：%1 秒内没有收到任何数据").arg(seconds));
}

void HttpClient::onReadyRead()
{
    if (stage == Stage::Idle || stage == Stage::Connecting || !socket)
        return;
    // Every arrival restarts the timer, so the timeout measures silence rather than the total
    // transfer time.
    stallTimer.start(stallTimeoutMs);
    if (stage == Stage::StatusLine || stage == Stage::Headers) {
        if (!readHeaderLines())
            return;
    }
    readBody();
}

bool HttpClient::takeLine(QByteArray *line)
{
    if (!socket->canReadLine()) {
        // A line end missing from more than maxLineBytes of buffered data cannot still arrive
        // within the limit.
        if (socket->bytesAvailable() > maxLineBytes)
            finish(Failure::Network, brokenResponseText());
        return false; // otherwise: the rest of the line is still on its way
    }
    // A line longer than the limit comes back without its line end: not HTTP we can use.
    const QByteArray raw = socket->readLine(maxLineBytes + 2);
    if (!raw.endsWith('\n')) {
        finish(Failure::Network, brokenResponseText());
        return false;
    }
    *line = raw.trimmed();
    return true;
}

bool HttpClient::readHeaderLines()
{
    while (stage == Stage::StatusLine || stage == Stage::Headers) {
        QByteArray line;
        if (!takeLine(&line))
            return false;
        headerBytes += line.size();
        if (headerBytes > maxHeadBytes) {
            finish(Failure::Network, brokenResponseText());
            return false;
        }
        if (stage == Stage::StatusLine) {
            // HTTP/1.x SP code SP reason
            const QList<QByteArray> parts = line.split(' ');
            bool ok = false;
            // For "HTTP/1.1 404 Not Found", parts[1] is "404"; the second space then leaves "Not
            // Found" as the reason. "HTTP/1.1 200" has no second space, so its reason is empty.
            statusCode = parts.value(1).toInt(&ok);
            if (!line.startsWith("HTTP/1.") || !ok) {
                finish(Failure::Network, brokenResponseText());
                return false;
            }
            const int reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
            reasonPhrase = reasonAt < 0 ? QString() : QString::fromLatin1(line.mid(reasonAt + 1));
            stage = Stage::Headers;
            continue;
        }
        if (line.isEmpty()) {
            endOfHeaders();
            // Returns false when endOfHeaders() ended the request, so that onReadyRead skips
            // readBody().
            return stage != Stage::Idle;
        }
        const int colon = line.indexOf(':');
        // A line with no name before a colon is skipped rather than treated as broken.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            if (!ok || length < 0) {
                finish(Failure::Network, brokenResponseText());
                return false;
            }
            // If Content-Length appears more than once, the last valid value wins.
            contentLength = length;
        } else if (name == "transfer-encoding") {
            // Any value containing "chunked", for example "gzip, chunked", selects chunked
            // reading.
            chunked = value.toLower().contains("chunked");
        }
    }
    return true;
}

void HttpClient::endOfHeaders()
{
    // headerBytes is not reset here, so interim heads count toward maxHeadBytes together with the
    // final one.
    if (statusCode >= 100 && statusCode < 200) {
        stage = Stage::StatusLine; // an interim answer; the real one follows
        return;
    }
    if (chunked)
        contentLength = -1; // a length beside chunking is to be ignored
    emit responseHeaderReceived(statusCode, reasonPhrase);
    // A slot connected directly may call abort() while handling the signal, which leaves the stage
    // Idle.
    if (stage == Stage::Idle)
        return; // the receiver aborted
    if (statusCode != 200) {
        // Nothing of a refused file is wanted: the request ends with its header.
        finish(Failure::None, QString());
        return;
    }
    // A 200 with no length and no chunking stays in Body and is read until the server closes.
    if (!chunked && contentLength == 0) {
        finish(Failure::None, QString());
        return;
    }
    stage = chunked ? Stage::ChunkSize : Stage::Body;
}

bool HttpClient::deliver(const QByteArray &chunk)
{
    // A short write means the medium is full, read-only or gone: the file cannot be whole.
    if (!device || device->write(chunk) != chunk.size()) {
        // With no device the failure carries an empty text.
        finish(Failure::WriteFailed, device ? device->errorString() : QString());
        return false;
    }
    received += chunk.size();
    return true;
}

bool HttpClient::readBody()
{
    bool written = false;
    while (socket && stage != Stage::Idle) {
        if (stage == Stage::Body) {
            qint64 want = socket->bytesAvailable();
            if (contentLength >= 0)
                want = qMin(want, contentLength - received);
            if (want <= 0)
                break;
            // Each read takes at most chunkBytes, so a full buffer is written out in several
            // pieces.
            if (!deliver(socket->read(qMin(want, chunkBytes))))
                return false;
            written = true;
            if (contentLength >= 0 && received == contentLength) {
                // Emitted here because the progress signal at the end of the loop is skipped once
                // finish() has set Idle.
                emit dataReadProgress(received, contentLength);
                finish(Failure::None, QString());
                return true;
            }
        } else if (stage == Stage::ChunkData) {
            const qint64 want = qMin(socket->bytesAvailable(), chunkLeft);
            if (want <= 0)
                break;
            const QByteArray data = socket->read(qMin(want, chunkBytes));
            if (!deliver(data))
                return false;
            written = true;
            chunkLeft -= data.size();
            if (chunkLeft == 0)
                stage = Stage::ChunkEnd;
        } else if (stage == Stage::ChunkSize || stage == Stage::ChunkEnd ||
                   stage == Stage::Trailers) {
            QByteArray line;
            if (!takeLine(&line))
                break;
            if (stage == Stage::ChunkEnd) {
                // The content of this line is not checked; it only advances the stage to the next
                // size line.
                stage = Stage::ChunkSize; // the line end after a chunk's data
            } else if (stage == Stage::Trailers) {
                // Trailer lines are read and ignored until the blank line that ends them.
                if (line.isEmpty()) {
                    finish(Failure::None, QString());
                    return true;
                }
            } else {
                bool ok = false;
                const int extension = line.indexOf(';');
                // "1a;x=y" is cut at ';' and parsed as hex, giving 26 bytes. A size of 0 moves on
                // to the trailers.
                chunkLeft =
                    (extension < 0 ? line : line.left(extension)).trimmed().toLongLong(&ok, 16);
                if (!ok || chunkLeft < 0) {
                    finish(Failure::Network, brokenResponseText());
                    return false;
                }
                stage = chunkLeft == 0 ? Stage::Trailers : Stage::ChunkData;
            }
        } else {
            // Reached in StatusLine after an interim answer, or in Headers; nothing is read here
            // in that case.
            break;
        }
    }
    // Progress counts what reached the device, reported as it happens.
    if (written && stage != Stage::Idle)
        emit dataReadProgress(received, contentLength);
    return stage != Stage::Idle;
}

void HttpClient::onDisconnected()
{
    if (stage == Stage::Idle || !socket)
        return;
    // Data that arrived before the close is parsed first, because it may complete the response.
    if (socket->bytesAvailable() > 0)
        onReadyRead(); // what arrived before the close
    if (stage == Stage::Idle)
        return;
    if (stage == Stage::Body && contentLength < 0) {
        finish(Failure::None, QString()); // the close ends a body of unannounced length
        return;
    }
    // This relies on the enum order: the chunked stages come after Body, so a close during any of
    // them counts as a truncated body.
    if (stage >= Stage::Body) {
        finish(Failure::ShortBody, truncatedText(received, contentLength));
        return;
    }
    // The connection ended before the head was complete.
    finish(Failure::Network, socket->errorString());
}

void HttpClient::onSocketError()
{
    if (stage == Stage::Idle || !socket)
        return;
    // A close by the server is judged by what had arrived: complete, truncated or nothing.
    if (socket->error() == QAbstractSocket::RemoteHostClosedError) {
        onDisconnected();
        return;
    }
    if (stage >= Stage::Body) {
        const QString cause = socket->errorString();
        // The socket's cause is appended in parentheses to the truncation text.
        finish(Failure::ShortBody, truncatedText(received, contentLength) + QStringLiteral("（") +
                                       cause + QStringLiteral("）"));
        return;
    }
    finish(Failure::Network, socket->errorString());
}

void HttpClient::finish(Failure failure, const QString &text)
{
    // Only the first ending is reported; later calls find Idle and return.
    if (stage == Stage::Idle)
        return;
    stage = Stage::Idle;
    stallTimer.stop();
    lastFailure = failure;
    lastError = text;
    if (socket) {
        // Disconnecting before abort keeps the socket's close signals from re-entering the
        // handlers. deleteLater is used because finish() may run inside one of this socket's
        // signals.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        socket = nullptr;
    }
    device = nullptr;
    // The error flag is false for a refused status such as 404, because that ends with
    // Failure::None. Callers learn the status from responseHeaderReceived.
    emit requestFinished(currentId, failure != Failure::None);
}
