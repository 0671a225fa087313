#include "httpclient.h"

#include "curloutcome.h"
#include "downloadsink.h"
#include "httpproxy.h"
#include "requesturl.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>

#include <curl/curl.h>

#include <cstring>
#include <utility>

namespace {
// The whole head of one answer, trailers included, may not be larger than this: a server that
// sends header lines without end is cut off instead of read for ever. A single line may have up
// to libcurl's own limit of 100 KiB.
constexpr qint64 maxHeadBytes = 1024 * 1024;

// libcurl's global state is set up once for the process, before the first handle.
void initCurlOnce()
{
    struct Global
    {
        Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
        ~Global() { curl_global_cleanup(); }
    };
    static Global global;
}

struct SList
{
    curl_slist *list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void add(const QByteArray &line) { list = curl_slist_append(list, line.constData()); }
};

// What one attempt learns as it goes; reset before each.
struct AttemptState
{
    DownloadSink *sink = nullptr;
    qint64 deadlineMs = 0; // a stall once the clock passes it
    bool viaProxy = false;
    bool rangeAsked = false;
    qint64 offset = 0;  // the first byte asked for
    QByteArray ifRange; // the validator the range request named
    bool ifRangeIsEtag = false;
    bool conditional = false;
    qint64 headBytes = 0;
    bool headDone = false;
    bool bodyAccepted = false;
    bool notModified = false;
    bool holdsWhole = false; // a 416 said the sink already holds the whole file
    qint64 total = -1;       // the file's size as this answer announces it; -1 when unknown
    qint64 bodyLength = -1;  // the bytes this answer's body announces; -1 when unknown
    qint64 bodyBytes = 0;    // the bytes of this answer's body received
    StatusLine status;
    HttpValidators answerValidators;
    HttpFailureReport stopped; // set by a callback that stopped the transfer
    bool mayPass = false;      // the attempt's network failure may not happen again
};
} // namespace

// libcurl's handles and the state of the attempt under way; the callbacks work on it.
struct HttpClient::Private : AttemptState
{
    HttpClient *q = nullptr;
    CURL *easy = nullptr;
    CURLM *multi = nullptr;
    char curlError[CURL_ERROR_SIZE] = {};
    QByteArray caFile;
    QElapsedTimer clock;

    // Body bytes gathered from libcurl's 16 KiB pieces, handed to the sink in large writes.
    std::unique_ptr<char[]> staged{new char[HttpClient::bufferBytes]};
    qint64 stagedBytes = 0;

    // Kept across the attempts of one get(): whether a cut may be continued, the version whose
    // bytes the sink holds, the size the answer that began it announced, and whether a part
    // that did not fit the request has already started the file again.
    Resume resume = Resume::ByRange;
    Validators resumeFrom;
    qint64 fileTotal = -1;
    bool startedOver = false;

    void begin(DownloadSink *to)
    {
        static_cast<AttemptState &>(*this) = AttemptState();
        sink = to;
        stagedBytes = 0;
        curlError[0] = '\0';
    }

    bool stop(Failure why, NetworkProblem problem = NetworkProblem::Other,
              AnswerFault fault = AnswerFault::None)
    {
        stopped.kind = why;
        stopped.problem = problem;
        stopped.fault = fault;
        return false;
    }
    bool stopBroken(AnswerFault fault)
    {
        return stop(Failure::Protocol, NetworkProblem::NotHttp, fault);
    }
    // The answer cannot continue what the sink holds: it is dropped, and the next try asks for
    // the whole file.
    bool startOver(AnswerFault fault)
    {
        resumeFrom = Validators();
        fileTotal = -1;
        if (!sink->restart())
            return stop(Failure::WriteFailed);
        mayPass = true;
        return stopBroken(fault);
    }

    // Data came, or the sink gave the thread back: the stall clock starts again. Before the
    // final answer's head is whole, only the deadline set at the request's start counts.
    void touch()
    {
        if (headDone)
            deadlineMs = clock.elapsed() + q->stallTimeoutMs;
    }

    bool flush()
    {
        if (stagedBytes == 0)
            return true;
        const bool ok = sink->append(staged.get(), stagedBytes);
        stagedBytes = 0;
        touch(); // time spent by a slow medium is no silence of the server
        if (!ok)
            return stop(Failure::WriteFailed);
        emit q->dataReadProgress(sink->size(), total);
        return true;
    }

    bool onHeadLine(const QByteArray &line);
    bool acceptHead();
    bool acceptPart(const AnswerHead &head, qint64 length);
    bool holdsWholeFile(const AnswerHead &head) const;
    bool onBody(const char *data, qint64 length);

    static size_t headerCallback(char *data, size_t size, size_t count, void *self)
    {
        const size_t length = size * count;
        auto *d = static_cast<Private *>(self);
        return d->onHeadLine(QByteArray::fromRawData(data, qsizetype(length))) ? length : 0;
    }
    static size_t writeCallback(char *data, size_t size, size_t count, void *self)
    {
        const size_t length = size * count;
        auto *d = static_cast<Private *>(self);
        return d->onBody(data, qint64(length)) ? length : 0;
    }
};

// libcurl stores the headers; the client only watches for the end of the final head, and
// reads the status line for its reason phrase, which libcurl does not keep.
bool HttpClient::Private::onHeadLine(const QByteArray &line)
{
    headBytes += line.size();
    if (headBytes > maxHeadBytes)
        return stopBroken(AnswerFault::HeadTooLarge);
    if (headDone) {
        touch(); // a trailer after the body: read, and otherwise ignored
        return true;
    }
    if (line.startsWith("HTTP/"))
        status = parseStatusLine(line);
    else if (line == "\r\n" || line == "\n")
        // An interim answer's headers say nothing about the real one.
        return status.code >= 100 && status.code < 200 ? true : acceptHead();
    return true;
}

// The final answer's head is whole: decide whether its body is the file.
bool HttpClient::Private::acceptHead()
{
    headDone = true;
    touch();
    emit q->responseHeaderReceived(status.code, status.reason);
    if (q->cancelled())
        return stop(Failure::Aborted);
    const AnswerHead head = readAnswerHead(easy);
    answerValidators = head.validators;
    if (status.code == 304 && conditional) {
        notModified = true;
        return true;
    }
    if (status.code == 407 && viaProxy) {
        stopped.detail = QString::number(status.code) + QLatin1Char(' ') + status.reason;
        return stop(Failure::Proxy, NetworkProblem::ProxyNeedsPassword);
    }
    if (status.code == 0)
        return stopBroken(AnswerFault::None);
    if (status.code == 416 && rangeAsked) {
        if (holdsWholeFile(head)) {
            holdsWhole = true;
            return true;
        }
        // The range fits no version the server has: the file changed under a server that
        // ignores If-Range, and comes whole again, once.
        if (!std::exchange(startedOver, true))
            return startOver(AnswerFault::RangeMismatch);
    }
    if (status.code != 200 && !(status.code == 206 && rangeAsked))
        return stop(Failure::Status);

    // Checked before any body is read.
    const BodyFraming framing = bodyFraming(head);
    if (framing.fault == AnswerFault::BadLength)
        return stopBroken(framing.fault);
    if (framing.fault != AnswerFault::None) {
        stopped.coding = framing.coding;
        return stop(Failure::Coding, NetworkProblem::Other, framing.fault);
    }
    const qint64 length = framing.length;

    if (status.code == 206) {
        if (!acceptPart(head, length))
            return false;
    } else {
        if (sink->size() > 0 && !sink->restart())
            return stop(Failure::WriteFailed);
        total = length;
        resumeFrom = answerValidators;
        fileTotal = length;
        bodyLength = length;
    }
    bodyAccepted = true;
    emit q->dataReadProgress(sink->size(), total);
    return true;
}

// A 206 to the range request: the rest of the sink's version, or the file starts again.
bool HttpClient::Private::acceptPart(const AnswerHead &head, qint64 length)
{
    const ContentRange range = parseContentRange(head.contentRange);
    // A part other than the one asked for: a server that gets ranges wrong may still send the
    // whole file right, so the file starts again, once.
    if (range.first != offset || sink->size() != offset ||
        (length >= 0 && length != range.length()))
        return std::exchange(startedOver, true) ? stopBroken(AnswerFault::RangeMismatch)
                                                : startOver(AnswerFault::RangeMismatch);
    // Only the rest of the very version the sink holds may be appended to it, and only a part
    // that names the validator If-Range named is that: a server that ignores If-Range sends the
    // rest of whatever it holds now. Anything else starts the file again.
    const QByteArray named = ifRangeIsEtag ? answerValidators.etag : answerValidators.lastModified;
    if (named != ifRange || (range.total >= 0 && fileTotal >= 0 && range.total != fileTotal))
        return startOver(AnswerFault::OtherVersion);
    // A part may end before the file does: the file is whole only at its full size.
    total = range.total >= 0 ? range.total : fileTotal;
    bodyLength = range.length();
    return true;
}

// A 416 to a range that starts exactly at the end of the version the sink holds, naming that
// version: the sink has all of it (the answer that brought its last byte ended before its end
// was seen, as a chunked body cut before its last chunk does).
bool HttpClient::Private::holdsWholeFile(const AnswerHead &head) const
{
    const qint64 size = parseUnsatisfiedRange(head.contentRange);
    const QByteArray named = ifRangeIsEtag ? head.validators.etag : head.validators.lastModified;
    return rangeAsked && size == offset && (fileTotal < 0 || fileTotal == size) && named == ifRange;
}

bool HttpClient::Private::onBody(const char *data, qint64 length)
{
    // The body of an answer that is not the file is never kept.
    if (!bodyAccepted)
        return notModified || holdsWhole;
    touch();
    // Bytes beyond the announced length are another answer's or nobody's; libcurl misses a
    // length whose header it does not read as one (a blank before the colon, say).
    bodyBytes += length;
    if (bodyLength >= 0 && bodyBytes > bodyLength)
        return stopBroken(AnswerFault::BodyTooLong);
    while (length > 0) {
        const qint64 take = qMin(HttpClient::bufferBytes - stagedBytes, length);
        std::memcpy(staged.get() + stagedBytes, data, size_t(take));
        stagedBytes += take;
        data += take;
        length -= take;
        if (stagedBytes == HttpClient::bufferBytes && !flush())
            return false;
    }
    return true;
}

HttpClient::HttpClient(QObject *parent) : QObject(parent), d(new Private)
{
    initCurlOnce();
    d->q = this;
    d->easy = curl_easy_init();
    d->multi = curl_multi_init();
    CURL *e = d->easy;
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, d->curlError);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, long(bufferBytes));
    curl_easy_setopt(e, CURLOPT_USERAGENT, "kabrino/1.0");
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // The proxy settings are Qt's reading of the system's; libcurl must not read the
    // environment on its own, also not no_proxy.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Private::headerCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, d.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Private::writeCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, d.get());
}

HttpClient::~HttpClient()
{
    if (token)
        token->removeWakeUp(wakeUpKey);
    curl_multi_cleanup(d->multi);
    curl_easy_cleanup(d->easy);
}

void HttpClient::setStallTimeout(int milliseconds)
{
    stallTimeoutMs = milliseconds;
}

void HttpClient::setRetryDelays(const QList<int> &milliseconds)
{
    delaysMs = milliseconds;
}

void HttpClient::setCaFile(const QString &path)
{
    d->caFile = QFile::encodeName(path);
    // The system's folder of trusted certificates still applies beside this file.
    curl_easy_setopt(d->easy, CURLOPT_CAINFO, d->caFile.isEmpty() ? nullptr : d->caFile.data());
}

void HttpClient::setCancelToken(CancelToken &newToken)
{
    if (token)
        token->removeWakeUp(wakeUpKey);
    token = &newToken;
    wakeUpKey = token->addWakeUp([multi = d->multi] { curl_multi_wakeup(multi); });
}

bool HttpClient::fail(Failure kind, NetworkProblem problem, const QString &detail)
{
    report.kind = kind;
    report.problem = problem;
    report.detail = detail;
    return false;
}

bool HttpClient::get(const QUrl &url, DownloadSink *sink, const Validators *ifChanged,
                     Resume resume)
{
    report = HttpFailureReport();
    wasNotModified = false;
    lastValidators = Validators();
    d->resume = resume;
    d->resumeFrom = Validators();
    d->fileTotal = -1;
    d->startedOver = false;

    const bool done = getWithRetries(url, sink, ifChanged);
    // Each try's report replaces the last; the failure says which URL it was about.
    if (!done)
        report.url = requestUrl(url).toString();
    return done;
}

bool HttpClient::getWithRetries(const QUrl &url, DownloadSink *sink, const Validators *ifChanged)
{
    for (int tries = 0;; ++tries) {
        if (cancelled())
            return fail(Failure::Aborted);
        if (attempt(url, sink, ifChanged))
            return true;
        if (report.kind == Failure::Aborted || !shouldRetry() || tries >= delaysMs.size())
            return false;
        const int delay = delaysMs.at(tries);
        emit retrying(tries + 1, delay);
        if (!waitBeforeRetry(delay))
            return fail(Failure::Aborted);
    }
}

bool HttpClient::shouldRetry() const
{
    switch (report.kind) {
    case Failure::Stalled:
    case Failure::ShortBody:
        return true;
    case Failure::Status:
        return report.status == 502 || report.status == 503 || report.status == 504;
    case Failure::Network:
    case Failure::Proxy:
    case Failure::Protocol:
        return d->mayPass;
    default:
        return false;
    }
}

bool HttpClient::waitBeforeRetry(int milliseconds)
{
    // With no transfer on it, the multi handle's poll is an abortable sleep: the token's wake-up
    // ends it at once, also when it came before the poll began.
    QElapsedTimer waited;
    waited.start();
    while (!cancelled()) {
        const qint64 left = milliseconds - waited.elapsed();
        if (left <= 0)
            return true;
        curl_multi_poll(d->multi, nullptr, 0, int(left), nullptr);
    }
    return false;
}

bool HttpClient::attempt(const QUrl &url, DownloadSink *sink, const Validators *ifChanged)
{
    CURL *e = d->easy;
    const QUrl sent = requestUrl(url);
    report = HttpFailureReport();
    d->begin(sink);
    if (sent.host().isEmpty())
        return fail(Failure::Network, NetworkProblem::NoHost);

    // Continue only where the caller allows it and the server can be held to the version the
    // sink already holds; otherwise the whole file comes again and replaces what is there.
    const QByteArray ifRange = ifRangeValue(d->resumeFrom);
    d->rangeAsked = d->resume == Resume::ByRange && sink->size() > 0 && !ifRange.isEmpty();
    d->ifRange = d->rangeAsked ? ifRange : QByteArray();
    d->ifRangeIsEtag = !versionValidators(d->resumeFrom).etag.isEmpty();
    d->offset = d->rangeAsked ? sink->size() : 0;
    // A 304 stands for the bytes kept only where the validators name one version of the file,
    // and only while the sink holds nothing of another: once a new version began to arrive, the
    // server has said the kept bytes are stale.
    const Validators named = ifChanged ? versionValidators(*ifChanged) : Validators();
    d->conditional = !named.isEmpty() && sink->size() == 0;

    SList headers;
    // The file is stored as the server holds it: its announced length is what we must write.
    headers.add("Accept-Encoding: identity");
    if (d->rangeAsked)
        headers.add("If-Range: " + ifRange);
    if (d->conditional) {
        if (!named.etag.isEmpty())
            headers.add("If-None-Match: " + named.etag);
        else
            headers.add("If-Modified-Since: " + named.lastModified);
    }
    const QByteArray range = QByteArray::number(d->offset) + '-';
    const QByteArray target = sent.toEncoded();
    curl_easy_setopt(e, CURLOPT_URL, target.constData());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(e, CURLOPT_RANGE, d->rangeAsked ? range.constData() : nullptr);

    const QNetworkProxy proxy = systemProxyFor(sent);
    const QByteArray proxyAddress = proxyUrl(proxy);
    const QByteArray proxyUser = proxy.user().toUtf8();
    const QByteArray proxyPassword = proxy.password().toUtf8();
    d->viaProxy = !proxyAddress.isEmpty();
    const bool login = d->viaProxy && !proxyUser.isEmpty();
    curl_easy_setopt(e, CURLOPT_PROXY, proxyAddress.constData());
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, login ? proxyUser.constData() : nullptr);
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, login ? proxyPassword.constData() : nullptr);

    d->clock.start();
    d->deadlineMs = stallTimeoutMs;
    curl_multi_add_handle(d->multi, e);
    CURLcode result = CURLE_OK;
    bool ended = false;
    bool stalled = false;
    while (!ended) {
        int running = 0;
        curl_multi_perform(d->multi, &running);
        // Whatever arrived in this turn goes to the sink now, so a slow link's bytes are not
        // held back until a whole buffer is full.
        if (d->stopped.kind == Failure::None && !d->flush())
            break;
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(d->multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
                result = message->data.result;
                ended = true;
            }
        }
        if (ended || cancelled())
            break;
        const qint64 left = d->deadlineMs - d->clock.elapsed();
        if (left <= 0) {
            stalled = true;
            break;
        }
        curl_multi_poll(d->multi, nullptr, 0, int(qMin<qint64>(left, 1000)), nullptr);
    }
    long osErrno = 0, verifyResult = 0, connectCode = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
    curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    // Taken off unfinished, the transfer's connection is closed; a finished one stays open for
    // the next get().
    curl_multi_remove_handle(d->multi, e);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);

    if (d->stopped.kind != Failure::None)
        report = d->stopped;
    report.status = d->status.code;
    report.reason = d->status.reason;
    report.received = sink->size();
    report.announced = d->total;
    if (report.kind != Failure::None)
        return false;
    if (cancelled())
        return fail(Failure::Aborted);
    if (stalled) {
        report.stallSeconds = (stallTimeoutMs + 999) / 1000;
        return fail(Failure::Stalled);
    }
    if (result == CURLE_OK && d->notModified) {
        wasNotModified = true;
        lastValidators = d->answerValidators.isEmpty() ? *ifChanged : d->answerValidators;
        return true;
    }
    if (result == CURLE_OK && d->holdsWhole) {
        lastValidators = d->resumeFrom;
        return true;
    }
    if (result == CURLE_OK && d->bodyAccepted) {
        // A body shorter than announced, or a part that ended before the file does: the rest
        // is asked for on the next try.
        if ((d->bodyLength >= 0 && d->bodyBytes < d->bodyLength) ||
            (d->total >= 0 && sink->size() < d->total))
            return fail(Failure::ShortBody);
        lastValidators = d->resumeFrom;
        return true;
    }
    if (result == CURLE_OK) {
        // The connection closed before the answer's head was whole.
        d->mayPass = true;
        return fail(Failure::Network, NetworkProblem::ClosedEarly);
    }
    const QString curlText =
        QString::fromLocal8Bit(d->curlError[0] ? d->curlError : curl_easy_strerror(result));
    // libcurl checks the name itself after the chain: a chain that verified (X509_V_OK) or one
    // refused for its name (X509_V_ERR_HOSTNAME_MISMATCH) is a certificate for another host,
    // and so is whatever libcurl's own check reports on "host name".
    const bool wrongName = verifyResult == 0 || verifyResult == 62 ||
                           curlText.contains(QLatin1String("target host name"));
    const CurlOutcome outcome = curlOutcome(result, osErrno, wrongName, d->viaProxy, connectCode);
    if (d->bodyAccepted && (result == CURLE_PARTIAL_FILE || outcome.mayPass)) {
        // The file began to arrive and the connection ended before its end.
        return fail(Failure::ShortBody, NetworkProblem::Other,
                    result != CURLE_PARTIAL_FILE ? curlText : QString());
    }
    d->mayPass = outcome.mayPass || result == CURLE_PARTIAL_FILE;
    return fail(outcome.failure, outcome.problem, curlText);
}
