#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QIODevice;
class QTcpSocket;

// A small HTTP/1.1 client for one GET at a time, written into a device as the body arrives.
// Redirects are not followed: the caller sees every status as it is. Only scheme, host, port and
// path of the URL are sent; https goes over TLS with the peer verified. It talks over a socket of
// its own whose read buffer is capped before the connection opens, so however fast the server
// and however slow the stick, no more than readBufferBytes of a file wait in memory. The object
// and the device belong to one thread (the one that created the client); only abort() may be
// called from any other thread.
class HttpClient : public QObject
{
    Q_OBJECT
public:
    // Why the last request ended in an error; None after a success.
    enum class Failure
    {
        None,
        Network,
        Stalled,
        ShortBody,
        WriteFailed,
        Aborted
    };

    // Unread data of a response is capped at this, so memory stays flat whatever a file's size.
    static constexpr qint64 readBufferBytes = 1024 * 1024;

    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // Starts a GET of url whose body goes to device as it arrives; returns the request's id.
    // A request that is still running is aborted first. The end of the request is always
    // reported later, from the event loop, never from inside this call.
    int get(const QUrl &url, QIODevice *device);

    // Ends the running request at once as failed (Failure::Aborted). Callable from any thread.
    void abort();

    // A transfer that receives nothing for this long fails (Failure::Stalled).
    void setStallTimeout(int milliseconds);
    int stallTimeout() const { return stallTimeoutMs; }

    QString errorString() const { return lastError; }
    Failure failure() const { return lastFailure; }

signals:
    void responseHeaderReceived(int statusCode, const QString &reasonPhrase);
    void dataReadProgress(qint64 done, qint64 total); // total is -1 when not announced
    void requestFinished(int id, bool error);

private:
    enum class Stage
    {
        Idle,
        Connecting,
        StatusLine,
        Headers,
        Body,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailers
    };

    void abortInOwnThread();
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    void onStalled();
    // Reads what the socket holds and moves the response along; false once the request ended.
    bool readHeaderLines();
    // Takes one whole line off the socket; false while it is incomplete or when it is too long
    // (then the request has ended).
    bool takeLine(QByteArray *line);
    bool readBody();
    bool deliver(const QByteArray &chunk);
    void endOfHeaders();
    void finish(Failure failure, const QString &text);

    QPointer<QTcpSocket> socket;
    QIODevice *device = nullptr;
    QByteArray request;
    QTimer stallTimer;
    int stallTimeoutMs = 60 * 1000;
    int nextId = 1;
    int currentId = 0;
    Stage stage = Stage::Idle;
    int statusCode = 0;
    QString reasonPhrase;
    qint64 headerBytes = 0;
    qint64 contentLength = -1; // -1: not announced
    bool chunked = false;
    qint64 chunkLeft = 0;
    qint64 received = 0;
    Failure lastFailure = Failure::None;
    QString lastError;
};
