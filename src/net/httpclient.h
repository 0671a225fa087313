#pragma once

#include "canceltoken.h"
#include "httpfailure.h"
#include "httpheaders.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class DownloadSink;

// The run's HTTP(S) client, over libcurl. One GET at a time, blocking in the calling thread:
// get() returns when the transfer has ended, and the body goes piece by piece into a
// DownloadSink as it arrives. One connection handle serves every get() of the client, so the
// catalogue and all files of an entry share one kept-alive connection (and TLS session) where
// the server allows it.
//
// Redirects are not followed and every answer but 200 (and 206 to its own range request)
// fails, its body unread. Only scheme, host, port and path of the URL are sent; https only from
// a peer the system trusts. A transfer that fails for a reason that may pass (refused, reset or
// cut connection, a stall, a short body, 502/503/504) is tried again after the retry delays,
// continuing with a range request where the caller allows it and the server named the file's
// version; otherwise from the first byte. A part that does not fit the request, or a 416 to it,
// starts the file again from its first byte, once per get(); a 416 that puts the file's end
// exactly where the sink ends, naming its version, says that the sink holds all of it.
//
// The object belongs to the thread that calls get() and its signals are emitted there, during
// get(); only its cancel token may be cancelled from any other thread.
class HttpClient : public QObject
{
    Q_OBJECT
public:
    using Failure = HttpFailure;
    using Validators = HttpValidators;

    // libcurl's receive buffer and the piece handed to the sink at most: what one transfer
    // holds in memory, whatever the file's size and however slow the sink.
    static constexpr qint64 bufferBytes = 1024 * 1024;

    // Whether a cut transfer may be continued where the sink ends. A server's validators can
    // name two versions alike (a rebuilt file with its old time and size), and a continued
    // transfer is then the first part of one and the rest of the other: only where something
    // checks the whole file afterwards may it be continued.
    enum class Resume
    {
        ByRange,  // ask for the rest, guarded by If-Range
        FromStart // ask for the whole file again
    };

    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // Fetches url into sink; true on success. With ifChanged, the server is asked for the file
    // only if it changed since those validators, where they name one version of it (see
    // versionValidators()); a 304 then ends in success with notModified() and nothing written.
    // Validators that name no single version make an unconditional request.
    bool get(const QUrl &url, DownloadSink *sink, const Validators *ifChanged = nullptr,
             Resume resume = Resume::ByRange);

    // Once token is cancelled (from any thread), the running transfer ends within a moment, also
    // in a retry wait, and every later get() fails at once (Failure::Aborted). The token must
    // outlive the client. Without one, nothing cancels the client.
    void setCancelToken(CancelToken &token);

    // A transfer that receives nothing for this long fails (Failure::Stalled); the head of an
    // answer must be whole this long after the request started.
    void setStallTimeout(int milliseconds);
    // The waits before each further try; their count is the number of retries.
    void setRetryDelays(const QList<int> &milliseconds);
    // A file of certificates trusted for https beside the system's (tests use it).
    void setCaFile(const QString &path);

    Failure failure() const { return report.kind; }
    // Why the last get() failed, with the final answer's status; the worker's runFailureText()
    // words it.
    const HttpFailureReport &failureReport() const { return report; }
    bool notModified() const { return wasNotModified; }
    // The validators of the version the last successful get() delivered.
    Validators validators() const { return lastValidators; }

signals:
    void responseHeaderReceived(int statusCode, const QString &reasonPhrase);
    // done: bytes the sink holds (resumed ones included); total: -1 when not announced.
    void dataReadProgress(qint64 done, qint64 total);
    // A try failed for a reason that may pass: try number attempt + 1 follows after delayMs.
    void retrying(int attempt, int delayMs);

private:
    struct Private;
    friend struct Private;

    bool getWithRetries(const QUrl &url, DownloadSink *sink, const Validators *ifChanged);
    bool attempt(const QUrl &url, DownloadSink *sink, const Validators *ifChanged);
    bool shouldRetry() const;
    bool waitBeforeRetry(int milliseconds);
    bool fail(Failure kind, NetworkProblem problem = NetworkProblem::Other,
              const QString &detail = QString());

    std::unique_ptr<Private> d;
    bool cancelled() const { return token && token->isCancelled(); }
    CancelToken *token = nullptr;
    int wakeUpKey = 0; // of the poll's wake-up on token
    int stallTimeoutMs = 60 * 1000;
    QList<int> delaysMs{1000, 2000, 4000};
    HttpFailureReport report;
    bool wasNotModified = false;
    Validators lastValidators;
};
