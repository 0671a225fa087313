#include "loopbackserver.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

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
    socket->abort();
}
} // namespace

LoopbackServer::LoopbackServer(QObject *parent) : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &LoopbackServer::onNewConnection);
    server.listen(QHostAddress::LocalHost, 0);
}

LoopbackServer::~LoopbackServer()
{
    // The sockets die with the server after this object's members: cut them loose first.
    const auto sockets = server.findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets)
        socket->disconnect(this);
    server.close();
}

QString LoopbackServer::baseUrl(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
}

void LoopbackServer::setResponse(const QString &path, const Response &response)
{
    responses.insert(path, response);
}

void LoopbackServer::setFile(const QString &path, const QByteArray &body)
{
    Response r;
    r.body = body;
    setResponse(path, r);
}

QStringList LoopbackServer::requestedPaths() const
{
    QStringList paths;
    for (const QByteArray &head : received)
        paths << QString::fromLatin1(head.split(' ').value(1));
    return paths;
}

void LoopbackServer::onNewConnection()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { pending.remove(socket); });
    }
}

void LoopbackServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = pending[socket];
    buffer += socket->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QByteArray head = buffer.left(end);
    buffer.remove(0, end + 4);
    received << head;

    const QByteArray target = head.split(' ').value(1);
    const QString path = QString::fromLatin1(target.split('?').value(0));
    Response response;
    if (responses.contains(path)) {
        response = responses.value(path);
    } else {
        response.status = 404;
        response.reason = "Not Found";
        response.body = "not here";
    }
    respond(socket, response);
}

void LoopbackServer::respond(QTcpSocket *socket, const Response &r)
{
    if (r.delivery == Delivery::CloseAtOnce) {
        socket->disconnectFromHost();
        return;
    }
    if (r.delivery == Delivery::Raw) {
        socket->write(r.body);
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.reason + "\r\n";
    if (r.delivery != Delivery::NoLength)
        head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    for (const auto &h : r.headers)
        head += h.first + ": " + h.second + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    switch (r.delivery) {
    case Delivery::Whole:
    case Delivery::NoLength:
        socket->write(r.body);
        socket->disconnectFromHost();
        break;
    case Delivery::CutShort:
        socket->write(r.body.left(r.cutAt));
        socket->disconnectFromHost();
        break;
    case Delivery::Reset:
        socket->write(r.body.left(r.cutAt));
        socket->flush();
        socket->waitForBytesWritten(1000);
        resetConnection(socket);
        break;
    case Delivery::Stall:
        socket->write(r.body.left(r.cutAt));
        break;
    case Delivery::Trickle: {
        auto offset = std::make_shared<qint64>(0);
        auto timer = new QTimer(socket);
        QPointer<QTcpSocket> guard(socket);
        connect(timer, &QTimer::timeout, socket, [guard, timer, offset, r] {
            if (!guard)
                return;
            guard->write(r.body.mid(*offset, r.trickleBytes));
            *offset += r.trickleBytes;
            if (*offset >= r.body.size()) {
                timer->stop();
                guard->disconnectFromHost();
            }
        });
        timer->start(r.trickleMs);
        break;
    }
    case Delivery::CloseAtOnce:
    case Delivery::Raw:
        break;
    }
}
