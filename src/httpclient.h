#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

// A small HTTP client for one GET at a time, written into a device as the body arrives.
// Redirects are not followed: the caller sees every status as it is. Only scheme, host, port and
// path of the URL are sent. The object and the device belong to one thread (the one that
// created the client); only abort() may be called from any other thread.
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

    // Unread data of a reply is capped at this, so memory stays flat whatever a file's size.
    static constexpr qint64 readBufferBytes = 1024 * 1024;

    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // Starts a GET of url whose body goes to device as it arrives; returns the request's id.
    // A request that is still running is aborted first.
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
    void abortInOwnThread();
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void onStalled();
    void fail(Failure failure, const QString &text);

    QNetworkAccessManager *manager;
    QPointer<QNetworkReply> reply;
    QIODevice *device = nullptr;
    QTimer stallTimer;
    int stallTimeoutMs = 60 * 1000;
    int nextId = 1;
    int currentId = 0;
    bool headerSeen = false;
    bool finishing = false; // inside onFinished(): the reply is done, nothing more to abort
    qint64 received = 0;
    Failure lastFailure = Failure::None;
    QString lastError;
};
