#include "httpclient.h"

#include "downloadsink.h"
#include "fetchtext.h"
#include "serverurl.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>

#include <curl/curl.h>

#include <cerrno>
#include <cstring>

namespace {
// The whole head of one answer, trailers included, may not be larger than this: a server that
// sends header lines without end is cut off instead of read for ever. A single line may have up
// to libcurl's own limit of 100 KiB.
constexpr qint64 maxHeadBytes = 1024 * 1024;

QString stalledText(int stallTimeoutMs)
{
    const int seconds = (stallTimeoutMs + 999) / 1000;
    return HttpClient::tr("连接超时：%1 秒内没有收到任何数据").arg(seconds);
}

QString truncatedText(qint64 received, qint64 announced)
{
    if (announced < 0)
        return HttpClient::tr("文件不完整，连接在文件传完之前断开了（已收到 %1 字节）")
            .arg(received);
    return HttpClient::tr("文件不完整，只收到 %1 字节，服务器声明有 %2 字节")
        .arg(received)
        .arg(announced);
}

QString brokenAnswerText(const QString &why)
{
    return networkProblemText(NetworkProblem::NotHttp, why);
}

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
} // namespace

// libcurl's handles and the state of the attempt under way; the callbacks work on it.
struct HttpClient::Private
{
    HttpClient *q = nullptr;
    CURL *easy = nullptr;
    CURLM *multi = nullptr;
    char curlError[CURL_ERROR_SIZE] = {};
    QByteArray caFile;

    // Body bytes gathered from libcurl's 16 KiB pieces, handed to the sink in large writes.
    std::unique_ptr<char[]> staged{new char[HttpClient::bufferBytes]};
    qint64 stagedBytes = 0;

    // The attempt under way.
    DownloadSink *sink = nullptr;
    QElapsedTimer clock;
    qint64 deadlineMs = 0; // a stall once the clock passes it
    bool viaProxy = false;
    bool rangeAsked = false;
    qint64 offset = 0;  // the first byte asked for
    QByteArray ifRange; // the validator the range request named
    bool ifRangeIsEtag = false;
    bool conditional = false;
    Validators resumeFrom; // the version whose bytes the sink holds
    Validators answerValidators;
    qint64 headBytes = 0;
    bool headDone = false;
    bool bodyAccepted = false;
    bool notModified = false;
    qint64 total = -1;      // the file's size as this answer announces it; -1 when unknown
    qint64 fileTotal = -1;  // the size the answer that began the sink's version announced
    qint64 bodyLength = -1; // the bytes this answer's body announces; -1 when unknown
    qint64 bodyBytes = 0;   // the bytes of this answer's body received
    StatusLine status;
    QList<QByteArray> contentLengths;
    QList<QByteArray> transferEncodings;
    QByteArray contentEncoding;
    QByteArray contentRange;
    Failure failure = Failure::None; // set by a callback that stopped the transfer
    QString failureText;
    QString failureDetail;
    bool mayPass = false; // the attempt's network failure may not happen again

    void startAnswer(const StatusLine &line)
    {
        status = line;
        contentLengths.clear();
        transferEncodings.clear();
        contentEncoding.clear();
        contentRange.clear();
        answerValidators = Validators();
    }

    void stop(Failure why, const QString &text, const QString &detail = QString())
    {
        failure = why;
        failureText = text;
        failureDetail = detail;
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
        if (!ok) {
            stop(Failure::WriteFailed, tr("无法写入文件"));
            return false;
        }
        emit q->dataReadProgress(sink->size(), total);
        return true;
    }

    bool onHeadLine(const QByteArray &line);
    bool acceptHead();
    bool onBody(const char *data, qint64 length);

    static size_t headerCallback(char *data, size_t size, size_t count, void *self)
    {
        const size_t length = size * count;
        auto *d = static_cast<Private *>(self);
        return d->onHeadLine(QByteArray(data, qsizetype(length))) ? length : 0;
    }
    static size_t writeCallback(char *data, size_t size, size_t count, void *self)
    {
        const size_t length = size * count;
        auto *d = static_cast<Private *>(self);
        return d->onBody(data, qint64(length)) ? length : 0;
    }
};

bool HttpClient::Private::onHeadLine(const QByteArray &line)
{
    headBytes += line.size();
    if (headBytes > maxHeadBytes) {
        stop(Failure::Protocol, brokenAnswerText(tr("回答头超过 1 MiB")));
        return false;
    }
    if (headDone) {
        touch(); // a trailer after the body: read, and otherwise ignored
        return true;
    }
    if (line.startsWith("HTTP/")) {
        startAnswer(parseStatusLine(line));
        return true;
    }
    if (line == "\r\n" || line == "\n") {
        if (status.code >= 100 && status.code < 200)
            return true; // an interim answer: its headers say nothing about the real one
        return acceptHead();
    }
    QByteArray name, value;
    if (!splitHeader(line, &name, &value))
        return true;
    if (name == "content-length")
        contentLengths << value;
    else if (name == "transfer-encoding")
        transferEncodings << value;
    else if (name == "content-encoding")
        contentEncoding = contentEncoding.isEmpty() ? value : contentEncoding + ", " + value;
    else if (name == "content-range")
        contentRange = value;
    else if (name == "etag")
        answerValidators.etag = value;
    else if (name == "last-modified")
        answerValidators.lastModified = value;
    else if (name == "date")
        answerValidators.date = value;
    return true;
}

// The final answer's head is whole: decide whether its body is the file.
bool HttpClient::Private::acceptHead()
{
    headDone = true;
    touch();
    emit q->responseHeaderReceived(status.code, status.reason);
    if (q->aborted.load()) {
        stop(Failure::Aborted, tr("操作已取消"));
        return false;
    }
    if (status.code == 304 && conditional) {
        notModified = true;
        return true;
    }
    if (status.code == 407 && viaProxy) {
        stop(Failure::Proxy, networkProblemText(NetworkProblem::ProxyNeedsPassword, QString()),
             QString::number(status.code) + QLatin1Char(' ') + status.reason);
        return false;
    }
    if (status.code == 0) {
        stop(Failure::Protocol, brokenAnswerText(QString()));
        return false;
    }
    if (status.code != 200 && !(status.code == 206 && rangeAsked)) {
        stop(Failure::Status, status.reason);
        return false;
    }

    // The file is stored as the server holds it: any coding would change its bytes, and a
    // transfer coding libcurl does not undo would end up on the stick.
    if (!isIdentityCoding(contentEncoding)) {
        stop(Failure::Coding, tr("服务器以无法识别的编码发送文件（Content-Encoding: %1）")
                                  .arg(QString::fromLatin1(contentEncoding)));
        return false;
    }
    if (transferEncodings.size() > 1 ||
        (transferEncodings.size() == 1 && transferEncodings.first().toLower() != "chunked")) {
        stop(Failure::Coding, tr("服务器以无法识别的编码发送文件（Transfer-Encoding: %1）")
                                  .arg(QString::fromLatin1(transferEncodings.join(", "))));
        return false;
    }
    qint64 length = -1;
    for (const QByteArray &value : qAsConst(contentLengths)) {
        const qint64 parsed = parseContentLength(value);
        if (parsed < 0 || (length >= 0 && parsed != length)) {
            stop(Failure::Protocol, brokenAnswerText(tr("Content-Length 无效或不一致")));
            return false;
        }
        length = parsed;
    }
    if (!transferEncodings.isEmpty())
        length = -1; // a length beside chunking says nothing

    if (status.code == 206) {
        const ContentRange range = parseContentRange(contentRange);
        if (range.first != offset || sink->size() != offset ||
            (length >= 0 && length != range.length())) {
            stop(Failure::Protocol, brokenAnswerText(tr("部分内容与请求不符")));
            return false;
        }
        // Only the rest of the very version the sink holds may be appended to it, and only a
        // part that names the validator If-Range named is that: a server that ignores If-Range
        // sends the rest of whatever it holds now. Anything else starts the file again.
        const QByteArray named =
            ifRangeIsEtag ? answerValidators.etag : answerValidators.lastModified;
        if (named != ifRange || (range.total >= 0 && fileTotal >= 0 && range.total != fileTotal)) {
            resumeFrom = Validators();
            fileTotal = -1;
            if (!sink->restart()) {
                stop(Failure::WriteFailed, tr("无法写入文件"));
                return false;
            }
            stop(Failure::Protocol,
                 brokenAnswerText(tr("部分内容属于文件的另一个版本")));
            mayPass = true; // the whole file is asked for on the next try
            return false;
        }
        // A part may end before the file does: the file is whole only at its full size.
        total = range.total >= 0 ? range.total : fileTotal;
        bodyLength = range.length();
    } else {
        total = length;
        if (sink->size() > 0 && !sink->restart()) {
            stop(Failure::WriteFailed, tr("无法写入文件"));
            return false;
        }
        resumeFrom = answerValidators;
        fileTotal = length;
        bodyLength = length;
    }
    bodyAccepted = true;
    emit q->dataReadProgress(sink->size(), total);
    return true;
}

bool HttpClient::Private::onBody(const char *data, qint64 length)
{
    if (!bodyAccepted)
        return notModified; // the body of an answer that is not the file is never kept
    touch();
    // Bytes beyond the announced length are another answer's or nobody's; libcurl misses a
    // length whose header it does not read as one (a blank before the colon, say).
    bodyBytes += length;
    if (bodyLength >= 0 && bodyBytes > bodyLength) {
        stop(Failure::Protocol, brokenAnswerText(tr("收到的内容比声明的长度长")));
        return false;
    }
    while (length > 0) {
        const qint64 room = HttpClient::bufferBytes - stagedBytes;
        const qint64 take = qMin(room, length);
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
    QNetworkProxyFactory::setUseSystemConfiguration(true);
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

void HttpClient::abort()
{
    aborted.store(true);
    curl_multi_wakeup(d->multi);
}

void HttpClient::fail(Failure failure, const QString &text, const QString &detail)
{
    lastFailure = failure;
    lastError = text;
    lastDetail = detail;
}

bool HttpClient::get(const QUrl &url, DownloadSink *sink, const Validators *ifChanged)
{
    lastFailure = Failure::None;
    lastError.clear();
    lastDetail.clear();
    lastStatus = 0;
    lastReason.clear();
    wasNotModified = false;
    lastValidators = Validators();
    d->resumeFrom = Validators();
    d->fileTotal = -1;

    for (int tries = 0;; ++tries) {
        if (aborted.load()) {
            fail(Failure::Aborted, tr("操作已取消"));
            return false;
        }
        if (attempt(url, sink, ifChanged))
            return true;
        if (lastFailure == Failure::Aborted || !shouldRetry() || tries >= delaysMs.size())
            return false;
        const int delay = delaysMs.at(tries);
        emit retrying(tries + 1, delay);
        if (!waitBeforeRetry(delay)) {
            fail(Failure::Aborted, tr("操作已取消"));
            return false;
        }
    }
}

bool HttpClient::shouldRetry() const
{
    switch (lastFailure) {
    case Failure::Stalled:
    case Failure::ShortBody:
        return true;
    case Failure::Status:
        return lastStatus == 502 || lastStatus == 503 || lastStatus == 504;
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
    // With no transfer on it, the multi handle's poll is an abortable sleep: abort()'s wakeup
    // ends it at once, also when it came before the poll began.
    QElapsedTimer waited;
    waited.start();
    while (!aborted.load()) {
        const qint64 left = milliseconds - waited.elapsed();
        if (left <= 0)
            return true;
        curl_multi_poll(d->multi, nullptr, 0, int(left), nullptr);
    }
    return false;
}

namespace {
// What a failed transfer that libcurl ended means to a user, and whether trying again may help.
struct CurlOutcome
{
    HttpClient::Failure failure = HttpClient::Failure::Network;
    NetworkProblem problem = NetworkProblem::Other;
    bool mayPass = false;
};

CurlOutcome classify(CURLcode code, long osErrno, long verifyResult, bool nameMismatch,
                     bool viaProxy, long connectCode)
{
    using F = HttpClient::Failure;
    CurlOutcome o;
    if (viaProxy && connectCode >= 300) {
        o.failure = F::Proxy;
        // Some proxies answer a wrong password with 401 instead of 407.
        o.problem = connectCode == 407 || connectCode == 401 ? NetworkProblem::ProxyNeedsPassword
                                                             : NetworkProblem::ProxyRefused;
        return o;
    }
    switch (code) {
    case CURLE_URL_MALFORMAT:
        o.problem = NetworkProblem::NoHost;
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        o.problem = NetworkProblem::HostNotFound;
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
        o.failure = F::Proxy;
        o.problem = NetworkProblem::ProxyNotFound;
        break;
    case CURLE_COULDNT_CONNECT:
        o.failure = viaProxy ? F::Proxy : F::Network;
        o.problem = viaProxy ? NetworkProblem::ProxyRefused : NetworkProblem::Refused;
        o.mayPass = true;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        o.problem = NetworkProblem::TimedOut;
        o.mayPass = true;
        break;
    case CURLE_GOT_NOTHING:
        o.problem = NetworkProblem::ClosedEarly;
        o.mayPass = true;
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        // With an error of the system the connection broke; without one, libcurl found the
        // answer itself broken (a bad chunk, say), which will not mend itself.
        if (osErrno != 0) {
            o.problem = NetworkProblem::Reset;
            o.mayPass = true;
        } else {
            o.failure = F::Protocol;
            o.problem = NetworkProblem::NotHttp;
        }
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        // libcurl checks the name itself after the chain: a chain that verified (X509_V_OK)
        // or one refused for its name (X509_V_ERR_HOSTNAME_MISMATCH) is a certificate for
        // another host, and so is whatever libcurl's own check reports on "host name".
        o.failure = F::Untrusted;
        o.problem = verifyResult == 0 || verifyResult == 62 || nameMismatch
                        ? NetworkProblem::WrongName
                        : NetworkProblem::Untrusted;
        break;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        o.failure = F::Untrusted;
        o.problem = NetworkProblem::Untrusted;
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
        o.problem = NetworkProblem::TlsFailed;
        break;
    case CURLE_OUT_OF_MEMORY: // what libcurl reports for a header line beyond 100 KiB
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        o.failure = F::Protocol;
        o.problem = NetworkProblem::NotHttp;
        break;
    default:
        break;
    }
    return o;
}
} // namespace

bool HttpClient::attempt(const QUrl &url, DownloadSink *sink, const Validators *ifChanged)
{
    CURL *e = d->easy;
    const QUrl sent = requestUrl(url);
    fail(Failure::None, QString());
    d->sink = sink;
    d->stagedBytes = 0;
    d->headBytes = 0;
    d->headDone = false;
    d->bodyAccepted = false;
    d->notModified = false;
    d->total = -1;
    d->bodyLength = -1;
    d->bodyBytes = 0;
    d->startAnswer(StatusLine());
    d->failure = Failure::None;
    d->failureText.clear();
    d->failureDetail.clear();
    d->mayPass = false;
    d->curlError[0] = '\0';

    if (sent.host().isEmpty()) {
        fail(Failure::Network, networkProblemText(NetworkProblem::NoHost, QString()));
        return false;
    }

    // Continue only where the server can be held to the version the sink already holds;
    // otherwise the whole file comes again and replaces what is there.
    const QByteArray ifRange = ifRangeValue(d->resumeFrom);
    d->rangeAsked = sink->size() > 0 && !ifRange.isEmpty();
    d->ifRange = d->rangeAsked ? ifRange : QByteArray();
    d->ifRangeIsEtag = !versionValidators(d->resumeFrom).etag.isEmpty();
    d->offset = d->rangeAsked ? sink->size() : 0;
    // A 304 stands for the bytes kept only where the validators name one version of the file.
    const Validators named = ifChanged ? versionValidators(*ifChanged) : Validators();
    d->conditional = !named.isEmpty() && !d->rangeAsked;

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

    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    if (!goesDirect(sent.host()))
        proxy = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(sent))
                    .value(0, QNetworkProxy(QNetworkProxy::NoProxy));
    const QByteArray proxyAddress = proxyUrl(proxy);
    const QByteArray proxyUser = proxy.user().toUtf8();
    const QByteArray proxyPassword = proxy.password().toUtf8();
    d->viaProxy = !proxyAddress.isEmpty();
    curl_easy_setopt(e, CURLOPT_PROXY, proxyAddress.constData());
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME,
                     d->viaProxy && !proxyUser.isEmpty() ? proxyUser.constData() : nullptr);
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD,
                     d->viaProxy && !proxyUser.isEmpty() ? proxyPassword.constData() : nullptr);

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
        if (d->failure == Failure::None && !d->flush())
            break;
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(d->multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
                result = message->data.result;
                ended = true;
            }
        }
        if (ended || aborted.load())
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

    lastStatus = d->status.code;
    lastReason = d->status.reason;
    const QString curlText =
        QString::fromLocal8Bit(d->curlError[0] ? d->curlError : curl_easy_strerror(result));

    if (d->failure != Failure::None) {
        fail(d->failure, d->failureText, d->failureDetail);
        return false;
    }
    if (aborted.load()) {
        fail(Failure::Aborted, tr("操作已取消"));
        return false;
    }
    if (stalled) {
        fail(Failure::Stalled, stalledText(stallTimeoutMs));
        return false;
    }
    if (result == CURLE_OK && d->notModified) {
        wasNotModified = true;
        lastValidators = d->answerValidators.isEmpty() ? *ifChanged : d->answerValidators;
        return true;
    }
    if (result == CURLE_OK && d->bodyAccepted) {
        if ((d->bodyLength >= 0 && d->bodyBytes < d->bodyLength) ||
            (d->total >= 0 && sink->size() < d->total)) {
            // A body shorter than announced, or a part that ended before the file does: the
            // rest is asked for on the next try.
            fail(Failure::ShortBody, truncatedText(sink->size(), d->total));
            return false;
        }
        lastValidators = d->resumeFrom;
        return true;
    }
    if (result == CURLE_OK) {
        // The connection closed before the answer's head was whole.
        d->mayPass = true;
        fail(Failure::Network, networkProblemText(NetworkProblem::ClosedEarly, QString()));
        return false;
    }
    const bool nameMismatch = curlText.contains(QLatin1String("target host name"));
    const CurlOutcome outcome =
        classify(result, osErrno, verifyResult, nameMismatch, d->viaProxy, connectCode);
    if (d->bodyAccepted && (result == CURLE_PARTIAL_FILE || outcome.mayPass)) {
        // The file began to arrive and the connection ended before its end.
        fail(Failure::ShortBody, truncatedText(sink->size(), d->total),
             result != CURLE_PARTIAL_FILE ? curlText : QString());
        return false;
    }
    d->mayPass = outcome.mayPass || result == CURLE_PARTIAL_FILE;
    fail(outcome.failure, networkProblemText(outcome.problem, QString()), curlText);
    return false;
}
