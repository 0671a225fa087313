#include "loopbackserver.h"

#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {
// A zero linger time makes close() send RST instead of FIN: a connection reset by the peer.
void resetConnection(QTcpSocket *socket)
{
#ifdef Q_OS_UNIX
    const linger hard{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
#endif
    // abort closes the descriptor at once, and with the zero linger set above that close is what
    // sends the RST.
    socket->abort();
}

// The offset N of "Range: bytes=N-" when the request may have the rest of r's body (none when N
// is its end).
qint64 rangeStart(const QByteArray &head, const LoopbackServer::Response &r)
{
    const QByteArray range = LoopbackServer::headerValue(head, "range");
    if (!r.ranges || !range.startsWith("bytes=") || !range.endsWith('-'))
        return -1;
    const QByteArray ifRange = LoopbackServer::headerValue(head, "if-range");
    if (!ifRange.isEmpty()) {
        bool matches = false;
        for (const auto &h : r.headers) {
            const QByteArray name = h.first.toLower();
            if ((name == "etag" || name == "last-modified") && h.second == ifRange)
                matches = true;
        }
        if (!matches)
            return -1;
    }
    bool ok = false;
    // The digits lie between "bytes=" (6 bytes) and the trailing '-'. For example, "bytes=400-"
    // has 10 bytes, and mid(6, 3) gives "400".
    const qint64 start = range.mid(6, range.size() - 7).toLongLong(&ok);
    // A start past the end of the body is refused, so it gets the full answer. A start equal to
    // the body's size is let through, so respond can answer 416.
    return ok && start <= r.body.size() ? start : -1;
}
} // namespace

// The part that lives in the server's thread: the listening socket and the connections.
class LoopbackServer::Engine : public QObject
{
public:
    explicit Engine(LoopbackServer *owner) : owner(owner) {}

    quint16 listen()
    {
        connect(&server, &QTcpServer::newConnection, this, &Engine::onNewConnection);
        // Port 0 lets the system choose a free port; the chosen port is what baseUrl uses.
        server.listen(QHostAddress::LocalHost, 0);
        return server.serverPort();
    }

    void shutDown()
    {
        // Accepted sockets are children of the QTcpServer, which is how they are found here.
        const auto sockets = server.findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets) {
            // The engine's handlers are cut first, so aborting a socket runs none of them while
            // the engine is going away.
            socket->disconnect(this);
            socket->abort();
        }
        server.close();
    }

private:
    void onNewConnection()
    {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            {
                QMutexLocker lock(&owner->mutex);
                ++owner->accepted;
            }
            // Each socket gets its own lambda because pending keys the partly read bytes by the
            // socket.
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Dropping the entry when the socket is destroyed keeps pending free of keys for
            // deleted sockets.
            connect(socket, &QObject::destroyed, this, [this, socket] { pending.remove(socket); });
        }
    }

    void onReadyRead(QTcpSocket *socket)
    {
        pending[socket] += socket->readAll();
        // A kept-alive connection may bring the next request in the same piece.
        for (;;) {
            // The reference is taken again on each turn because respond may change pending through
            // a destroyed socket.
            QByteArray &buffer = pending[socket];
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            {
                QMutexLocker lock(&owner->mutex);
                owner->received << head;
            }
            // The target is the second space-separated word of the request line, the first line of
            // the head.
            const QByteArray target = head.split(' ').value(1);
            // A proxy is asked for the whole URL; the scripted answers are keyed by it then.
            const QString path = QString::fromLatin1(target.split('?').value(0));
            const Response r = owner->takeResponse(path, head);
            respond(socket, head, r);
            // Only a kept-alive whole answer leaves the connection usable. Every other delivery
            // closes, resets or stalls it, so any further bytes on it are left unread.
            if (!(r.keepAlive && r.delivery == Delivery::Whole))
                return;
        }
    }

    void respond(QTcpSocket *socket, const QByteArray &request, const Response &r);
    void trickle(QTcpSocket *socket, const QByteArray &bytes, const Response &r, bool close);

    LoopbackServer *owner;
    QTcpServer server{this}; // a child, so that it moves to the server's thread with the engine
    QHash<QTcpSocket *, QByteArray> pending;
};

void LoopbackServer::Engine::trickle(QTcpSocket *socket, const QByteArray &bytes, const Response &r,
                                     bool close)
{
    // The lambda is not mutable, so the position sits behind a shared pointer that each timer tick
    // can advance.
    auto offset = std::make_shared<qint64>(0);
    // The timer is the socket's child, so it is deleted along with the socket.
    auto timer = new QTimer(socket);
    // The guard becomes null once the socket is destroyed, so ticks that are still queued do
    // nothing.
    QPointer<QTcpSocket> guard(socket);
    connect(timer, &QTimer::timeout, socket, [guard, timer, offset, bytes, r, close] {
        if (!guard)
            return;
        if (*offset < bytes.size()) {
            guard->write(bytes.mid(*offset, r.trickleBytes));
            *offset += r.trickleBytes;
            return;
        }
        if (close) {
            timer->stop();
            guard->disconnectFromHost();
        } else if (guard->bytesToWrite() < 1024 * 1024) {
            guard->write(r.repeat);
        }
    });
    timer->start(r.trickleMs);
}

void LoopbackServer::Engine::respond(QTcpSocket *socket, const QByteArray &request,
                                     const Response &r)
{
    switch (r.delivery) {
    case Delivery::CloseAtOnce:
        socket->disconnectFromHost();
        return;
    case Delivery::Raw:
        socket->write(r.body);
        socket->disconnectFromHost();
        return;
    case Delivery::RawTrickle:
        trickle(socket, r.body, r, true);
        return;
    case Delivery::RawEndless:
        socket->write(r.body);
        // Trickling an empty body skips straight to the repeat phase, so after the body only
        // r.repeat follows, without end.
        trickle(socket, QByteArray(), r, false);
        return;
    default:
        break;
    }

    const qint64 from = rangeStart(request, r);
    if (from >= 0 && from == r.body.size()) {
        // Nothing is left to send, as a real server says it: the range cannot be satisfied.
        QByteArray head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                          QByteArray::number(from) + "\r\nContent-Length: 0\r\n";
        for (const auto &h : r.headers)
            head += h.first + ": " + h.second + "\r\n";
        socket->write(head + "Connection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const QByteArray body = from >= 0 ? r.body.mid(from) : r.body;
    // For example, a 1000-byte body asked for with "bytes=400-" gets a 206 with "Content-Range:
    // bytes 400-999/1000" and the last 600 bytes.
    QByteArray head = from >= 0
                          ? QByteArray("HTTP/1.1 206 Partial Content\r\n")
                          : "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.reason + "\r\n";
    if (from >= 0)
        head += "Content-Range: bytes " + QByteArray::number(from) + '-' +
                QByteArray::number(r.body.size() - 1) + '/' + QByteArray::number(r.body.size()) +
                "\r\n";
    if (r.delivery != Delivery::NoLength)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto &h : r.headers)
        head += h.first + ": " + h.second + "\r\n";
    // A kept-alive answer leaves out "Connection: close" and the socket stays open for the next
    // request.
    if (r.keepAlive && r.delivery == Delivery::Whole) {
        socket->write(head + "\r\n" + body);
        return;
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    switch (r.delivery) {
    case Delivery::Whole:
    case Delivery::NoLength:
        socket->write(body);
        socket->disconnectFromHost();
        break;
    case Delivery::CutShort:
        socket->write(body.left(r.cutAt));
        socket->disconnectFromHost();
        break;
    case Delivery::Reset:
        socket->write(body.left(r.cutAt));
        // flush hands the partial body to the system first, since a reset can discard data that
        // has not yet been sent.
        socket->flush();
        // The peer may have gone already (it does not wait for a body it has refused).
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->waitForBytesWritten(1000);
        resetConnection(socket);
        break;
    case Delivery::Stall:
        socket->write(body.left(r.cutAt));
        // Stall sends the first part and neither closes nor sends more; the connection stays open
        // until the client leaves or shutDown aborts it.
        break;
    case Delivery::Trickle:
        trickle(socket, body, r, true);
        break;
    default:
        break;
    }
}

LoopbackServer::LoopbackServer(QObject *parent) : QObject(parent)
{
    thread.setObjectName(QStringLiteral("loopback server"));
    thread.start();
    // The engine has no parent, so it can be moved; its QTcpServer child moves to the thread with
    // it.
    engine = new Engine(this);
    engine->moveToThread(&thread);
    // Blocking until listen returns means serverPort is set before the constructor returns.
    QMetaObject::invokeMethod(
        engine, [this] { serverPort = engine->listen(); }, Qt::BlockingQueuedConnection);
}

LoopbackServer::~LoopbackServer()
{
    // Shutting down in the server thread means sockets are aborted by the thread that owns them.
    QMetaObject::invokeMethod(
        engine, [this] { engine->shutDown(); }, Qt::BlockingQueuedConnection);
    // Deleted in its own thread, which handles deferred deletions on its way out.
    engine->deleteLater();
    thread.quit();
    thread.wait();
}

QString LoopbackServer::baseUrl(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort).arg(path);
}

void LoopbackServer::setResponse(const QString &path, const Response &response)
{
    setResponses(path, {response});
}

void LoopbackServer::setResponses(const QString &path, const QList<Response> &list)
{
    QMutexLocker lock(&mutex);
    responses.insert(path, list);
    // Resetting the count starts a newly scripted list at its first answer.
    served.remove(path);
}

void LoopbackServer::setFile(const QString &path, const QByteArray &body)
{
    Response r;
    r.body = body;
    setResponse(path, r);
}

void LoopbackServer::setResponder(const Responder &newResponder)
{
    QMutexLocker lock(&mutex);
    responder = newResponder;
}

LoopbackServer::Response LoopbackServer::takeResponse(const QString &path, const QByteArray &head)
{
    QMutexLocker lock(&mutex);
    const QList<Response> list = responses.value(path);
    if (list.isEmpty() && responder) {
        const Responder answer = responder;
        lock.unlock();
        // The responder runs with the mutex released, so it may call back into the server, for
        // example to script answers.
        return answer(path, head);
    }
    if (list.isEmpty()) {
        Response notFound;
        notFound.status = 404;
        notFound.reason = "Not Found";
        notFound.body = "not here";
        return notFound;
    }
    const int n = served.value(path);
    served.insert(path, n + 1);
    // Each request for a path takes the next answer, and the last one repeats after that. With two
    // answers, the first request gets the first, and the second and every later request get the
    // second.
    return list.value(n, list.last());
}

QList<QByteArray> LoopbackServer::requests() const
{
    QMutexLocker lock(&mutex);
    return received;
}

QStringList LoopbackServer::requestedPaths() const
{
    QStringList paths;
    for (const QByteArray &head : requests())
        paths << QString::fromLatin1(head.split(' ').value(1));
    return paths;
}

int LoopbackServer::connections() const
{
    QMutexLocker lock(&mutex);
    return accepted;
}

QByteArray LoopbackServer::headerValue(const QByteArray &head, const QByteArray &lowerName)
{
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        // trimmed strips the '\r' left by splitting on '\n'. colon > 0 skips lines that begin with
        // a colon.
        if (colon > 0 && line.left(colon).trimmed().toLower() == lowerName)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

LoopbackServer::Response LoopbackServer::raw(const QByteArray &answer)
{
    Response r;
    r.delivery = Delivery::Raw;
    r.body = answer;
    return r;
}

QByteArray LoopbackServer::patternBytes(qint64 size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        b[i] = char(seed + i % 23);
    return b;
}
