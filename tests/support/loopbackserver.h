#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>

class QTcpSocket;

// A scripted HTTP/1.1 server on 127.0.0.1 for faults a real server will not produce on demand:
// any status, a body cut short, a reset, a stall, a slow trickle, no Content-Length, any bytes
// at all. It answers from a thread of its own, so a test may call a blocking client directly
// or drive a worker thread; its methods may be called from any thread.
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
        RawTrickle,  // as Raw, in pieces of trickleBytes spaced by trickleMs, then close
        RawEndless,  // as Raw without the close: then `repeat` every trickleMs until the peer
                     // goes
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
        QByteArray repeat;
        // Answers "Range: bytes=N-" with 206 and the rest of the body, when If-Range is absent
        // or equals the ETag or Last-Modified header given above, and with 416 when N is the
        // body's size; any other Range gets 200.
        bool ranges = false;
        // Whole only: the connection stays open for the next request.
        bool keepAlive = false;
    };

    explicit LoopbackServer(QObject *parent = nullptr);
    ~LoopbackServer() override;

    quint16 port() const { return serverPort; }
    QString baseUrl(const QString &path = QString()) const; // http://127.0.0.1:port + path

    // The answer for a request path (no query); unknown paths get a 404.
    void setResponse(const QString &path, const Response &response);
    // Answers in turn: the n-th request for the path gets the n-th, the last one all later ones.
    void setResponses(const QString &path, const QList<Response> &responses);
    void setFile(const QString &path, const QByteArray &body);
    // Answers every request for a path without scripted answers by calling responder with the
    // path and the request's head (request line and headers), in the server's thread: for a
    // server whose answers depend on what is asked and on a state of the caller's own. It must
    // not call back into this server.
    using Responder = std::function<Response(const QString &path, const QByteArray &head)>;
    void setResponder(const Responder &responder);

    // The value of the header lowerName (in lower case) in a request head; empty when absent.
    static QByteArray headerValue(const QByteArray &head, const QByteArray &lowerName);
    // An answer sent as it stands, status line and headers included.
    static Response raw(const QByteArray &answer);
    // size bytes of a pattern that repeats every 23 bytes from seed: a byte lost, repeated or
    // taken from elsewhere changes the content.
    static QByteArray patternBytes(qint64 size, char seed = 'a');

    // Raw request heads (request line and headers) received so far, in order.
    QList<QByteArray> requests() const;
    QStringList requestedPaths() const;
    // The connections accepted so far.
    int connections() const;

private:
    class Engine;
    friend class Engine;

    // The answer for the next request of path, and counts it.
    Response takeResponse(const QString &path, const QByteArray &head);

    QThread thread;
    Engine *engine = nullptr;
    quint16 serverPort = 0;
    mutable QMutex mutex; // guards everything below
    QHash<QString, QList<Response>> responses;
    QHash<QString, int> served;
    Responder responder;
    QList<QByteArray> received;
    int accepted = 0;
};
