#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// A scripted HTTP/1.1 server on 127.0.0.1 for faults a real server will not produce on demand:
// any status, a body cut short, a reset, a stall, a slow trickle, no Content-Length. It runs in
// the thread that creates it, so the test must keep that thread's event loop turning
// (QTRY_*, QSignalSpy::wait) while a worker thread talks to it.
class LoopbackServer : public QObject
{
    Q_OBJECT
public:
    enum class Delivery
    {
        Whole,       // status line, headers with Content-Length, whole body, close
        NoLength,    // no Content-Length: the body ends when the connection closes
        CutShort,    // announces the whole length, sends cutAt bytes, closes cleanly
        Reset,       // sends cutAt bytes, then resets the connection
        Stall,       // sends cutAt bytes, then nothing and keeps the connection open
        Trickle,     // sends the body in small pieces spaced by trickleMs
        CloseAtOnce, // accepts and closes without a byte
        Raw,         // body is the whole answer, status line and headers included, then close
    };

    struct Response
    {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        Delivery delivery = Delivery::Whole;
        qint64 cutAt = 0;
        int trickleBytes = 1024;
        int trickleMs = 20;
    };

    explicit LoopbackServer(QObject *parent = nullptr);
    ~LoopbackServer() override;

    quint16 port() const { return server.serverPort(); }
    QString baseUrl(const QString &path = QString()) const; // http://127.0.0.1:port + path

    // The answer for a request path (no query); unknown paths get a 404.
    void setResponse(const QString &path, const Response &response);
    void setFile(const QString &path, const QByteArray &body);

    // Raw request heads (request line and headers) received so far, in order.
    QList<QByteArray> requests() const { return received; }
    QStringList requestedPaths() const;

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Response &response);

    QTcpServer server;
    QHash<QString, Response> responses;
    QList<QByteArray> received;
    QHash<QTcpSocket *, QByteArray> pending;
};
