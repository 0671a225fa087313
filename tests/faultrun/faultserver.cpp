/*
 * Answers requests on a LoopbackServer for registered paths, each from that path's list of
 * versions, and applies a per-request plan that can break the answer. The files map is guarded by
 * the mutex, and answer() changes it: it counts requests, appends the pending version once, and
 * records which version ids were served. A request first picks its version, then checks whether a
 * fault replaces the whole answer. Otherwise it tries conditional headers (304), then an
 * open-ended Range (206 or 416), and finally picks how the body is delivered.
 */
#include "faultserver.h"

#include <QMutexLocker>

namespace {
using Response = LoopbackServer::Response;
using Header = QPair<QByteArray, QByteArray>;

// Every answer carries the same Date, well after every Last-Modified: a Last-Modified names one
// version for the client.
const QByteArray serverDate = "Thu, 17 Dec 2026 12:00:00 GMT";

// Date is always sent; ETag and Last-Modified are sent only when non-empty. A version with neither
// can never produce a 304 or satisfy If-Range.
QList<QPair<QByteArray, QByteArray>> validatorHeaders(const FileVersion &version)
{
    QList<Header> headers{{"Date", serverDate}};
    if (!version.etag.isEmpty())
        headers.append(Header{"ETag", version.etag});
    if (!version.lastModified.isEmpty())
        headers.append(Header{"Last-Modified", version.lastModified});
    return headers;
}

// An answer written out by hand, status line to body, then a close.
Response raw(int status, const QByteArray &reason,
             const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body)
{
    // No Content-Length is added here, so unless the caller supplies framing (the 416 and chunked
    // paths do), the client can only find the body's end at the close.
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    for (const auto &h : headers)
        bytes += h.first + ": " + h.second + "\r\n";
    bytes += "Connection: close\r\n\r\n" + body;
    Response r;
    r.delivery = LoopbackServer::Delivery::Raw;
    r.body = bytes;
    return r;
}

// The body repeats the reason phrase; delivery and headers keep Response's defaults.
Response plainStatus(int status, const QByteArray &reason)
{
    Response r;
    r.status = status;
    r.reason = reason;
    r.body = reason;
    return r;
}

// body in chunks of a few sizes; cut: the encoded bytes end there, without the last chunk.
QByteArray chunked(const QByteArray &body, qint64 cut)
{
    QByteArray encoded;
    qint64 at = 0;
    for (int n = 0; at < body.size(); ++n) {
        // Chunk sizes cycle 1000, 70000, 70000, so a 2500-byte body becomes chunks of 1000 and
        // 1500. With cut >= 0, the zero-length terminating chunk is never added.
        const qint64 size = qMin<qint64>(body.size() - at, n % 3 == 0 ? 1000 : 70000);
        encoded += QByteArray::number(size, 16) + "\r\n" + body.mid(at, size) + "\r\n";
        at += size;
    }
    if (cut >= 0)
        return encoded.left(cut);
    return encoded + "0\r\n\r\n";
}
} // namespace

// Labels each fault; "?" is reached only for a value outside the listed cases.
const char *faultName(Fault fault)
{
    switch (fault) {
    case Fault::None:
        return "whole";
    case Fault::CutShort:
        return "cut";
    case Fault::Reset:
        return "reset";
    case Fault::Stall:
        return "stall";
    case Fault::CloseAtOnce:
        return "close";
    case Fault::NoLength:
        return "no-length";
    case Fault::NoLengthCut:
        return "no-length-cut";
    case Fault::Chunked:
        return "chunked";
    case Fault::ChunkedCut:
        return "chunked-cut";
    case Fault::Trickle:
        return "trickle";
    case Fault::Status503:
        return "503";
    case Fault::Status500:
        return "500";
    case Fault::Status404:
        return "404";
    case Fault::HeadStall:
        return "head-stall";
    case Fault::WrongRange:
        return "wrong-range";
    case Fault::Endless:
        return "endless";
    }
    return "?";
}

FaultServer::FaultServer(LoopbackServer &loopback) : server(loopback)
{
    // The lambda keeps `this`, which is why the destructor must clear the responder before the
    // object goes away.
    server.setResponder(
        [this](const QString &path, const QByteArray &head) { return answer(path, head); });
}

FaultServer::~FaultServer()
{
    server.setResponder(nullptr);
}

void FaultServer::setFile(const QString &path, const ServedFile &file)
{
    QMutexLocker lock(&mutex);
    files.insert(path, file);
}

void FaultServer::removeFile(const QString &path)
{
    QMutexLocker lock(&mutex);
    files.remove(path);
}

ServedFile FaultServer::file(const QString &path) const
{
    QMutexLocker lock(&mutex);
    return files.value(path);
}

Response FaultServer::answer(const QString &path, const QByteArray &head)
{
    QMutexLocker lock(&mutex);
    const auto found = files.find(path);
    // Unknown paths and empty histories get a 404 without advancing any request count.
    if (found == files.end() || found->history.isEmpty())
        return plainStatus(404, "Not Found");
    ServedFile &file = *found;
    // n is the zero-based request index. With changeBefore 2, requests 0 and 1 get the old last
    // version, and request 2 appends next, which it and every later request then get. Because n
    // never repeats, next is appended at most once.
    const int n = file.requests++;
    if (n == file.changeBefore)
        file.history.append(file.next);
    const FileVersion version = file.history.last();
    file.duringRun.insert(version.id);
    // Requests with no entry in answers get a default-constructed AnswerPlan.
    const AnswerPlan plan = file.answers.value(n);

    switch (plan.fault) {
    // These faults return before the validators and the Range are looked at, so they carry no ETag
    // or Date.
    case Fault::CloseAtOnce: {
        Response r;
        r.delivery = LoopbackServer::Delivery::CloseAtOnce;
        return r;
    }
    case Fault::Status503:
        return plainStatus(503, "Service Unavailable");
    case Fault::Status500:
        return plainStatus(500, "Internal Server Error");
    case Fault::Status404:
        return plainStatus(404, "Not Found");
    case Fault::HeadStall: {
        Response r;
        r.delivery = LoopbackServer::Delivery::RawEndless;
        r.body = "HTTP/1.1 200 OK\r\nContent-Le";
        r.trickleMs = 50; // sends nothing more: repeat is empty
        return r;
    }
    case Fault::Endless: {
        Response r;
        r.delivery = LoopbackServer::Delivery::RawEndless;
        r.body = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Each repeat is one 0x10000-byte chunk of 'e', sent every millisecond with no terminating
        // chunk, so the body never ends.
        r.repeat = "10000\r\n" + QByteArray(0x10000, 'e') + "\r\n";
        r.trickleMs = 1;
        return r;
    }
    default:
        break;
    }

    auto headers = validatorHeaders(version);
    // Conditional requests as a static file server answers them: the ETag compared as sent,
    // Last-Modified exactly.
    const QByteArray ifNoneMatch = LoopbackServer::headerValue(head, "if-none-match");
    const QByteArray ifModifiedSince = LoopbackServer::headerValue(head, "if-modified-since");
    // A present If-None-Match decides alone, so If-Modified-Since is ignored even when the ETag
    // differs. Both are compared byte for byte, so a list or a weak tag never matches.
    const bool unchanged =
        !ifNoneMatch.isEmpty()
            ? !version.etag.isEmpty() && ifNoneMatch == version.etag
            : !ifModifiedSince.isEmpty() && ifModifiedSince == version.lastModified;
    if (unchanged)
        return raw(304, "Not Modified", headers, QByteArray());

    // "Range: bytes=N-": the rest of the current version where If-Range names it (or where this
    // server ignores If-Range), 416 where N is at or past its end, the whole file otherwise.
    qint64 from = -1;
    const QByteArray range = LoopbackServer::headerValue(head, "range");
    // Only the open-ended form counts. "bytes=0-99" fails endsWith('-') and gets the whole file
    // with 200.
    if (range.startsWith("bytes=") && range.endsWith('-')) {
        const QByteArray ifRange = LoopbackServer::headerValue(head, "if-range");
        // ignoresRange always yields a full 200, and ignoresIfRange serves the range even when the
        // If-Range validator is stale.
        const bool current = !file.ignoresRange &&
                             (ifRange.isEmpty() || file.ignoresIfRange ||
                              (!version.etag.isEmpty() && ifRange == version.etag) ||
                              (!version.lastModified.isEmpty() && ifRange == version.lastModified));
        bool ok = false;
        // The slice strips "bytes=" and the final '-': "bytes=500-" gives 500. An empty number
        // leaves ok false, which means a full answer.
        const qint64 start = range.mid(6, range.size() - 7).toLongLong(&ok);
        if (ok && current) {
            if (start >= version.bytes.size()) {
                headers.append(
                    {"Content-Range", "bytes */" + QByteArray::number(version.bytes.size())});
                headers.append(Header{"Content-Length", "0"});
                return raw(416, "Range Not Satisfiable", headers, QByteArray());
            }
            from = start;
            // A part of the file, but not the one asked for.
            if (plan.fault == Fault::WrongRange)
                from = start / 2;
            if (from >= version.bytes.size())
                from = 0;
        }
    }
    const QByteArray body = from >= 0 ? version.bytes.mid(from) : version.bytes;
    if (from >= 0)
        headers.append(Header{"Content-Range", "bytes " + QByteArray::number(from) + '-' +
                                                   QByteArray::number(version.bytes.size() - 1) +
                                                   '/' + QByteArray::number(version.bytes.size())});
    const int status = from >= 0 ? 206 : 200;
    const QByteArray reason = from >= 0 ? "Partial Content" : "OK";
    // Withholds at least one byte: with cutAt 0.5 and 1000 bytes the cut is 500, with cutAt 1.0 it
    // is 999, and an empty body gives 0.
    const qint64 cut = qBound<qint64>(0, qint64(plan.cutAt * double(body.size())),
                                      qMax<qint64>(body.size() - 1, 0));

    Response r;
    r.status = status;
    r.reason = reason;
    r.body = body;
    r.headers = headers;
    Fault fault = plan.fault;
    // A body cut without length framing can only end at the close, so such a cut is allowed only
    // for a whole 200 answer on a file that permits it; otherwise a Content-Length cut is used.
    if (fault == Fault::NoLengthCut && (!file.mayCutUndelimited || from >= 0))
        fault = Fault::CutShort;
    // An empty body has nothing to withhold, so it is delivered whole.
    if (body.isEmpty() && (fault == Fault::CutShort || fault == Fault::Reset ||
                           fault == Fault::Stall || fault == Fault::NoLengthCut))
        fault = Fault::None; // nothing to cut
    switch (fault) {
    case Fault::CutShort:
        r.delivery = LoopbackServer::Delivery::CutShort;
        r.cutAt = cut;
        break;
    case Fault::Reset:
        r.delivery = LoopbackServer::Delivery::Reset;
        r.cutAt = cut;
        break;
    case Fault::Stall:
        r.delivery = LoopbackServer::Delivery::Stall;
        r.cutAt = cut;
        break;
    case Fault::NoLength:
        // For a 206 this fault is dropped and the range is delivered normally.
        if (from < 0)
            r.delivery = LoopbackServer::Delivery::NoLength;
        break;
    case Fault::NoLengthCut:
        // Written raw without Content-Length, so the truncated body ends with an ordinary close.
        return raw(status, reason, headers, body.left(cut));
    case Fault::Chunked:
    case Fault::ChunkedCut: {
        const QByteArray encoded = chunked(body, -1);
        headers.append(Header{"Transfer-Encoding", "chunked"});
        // The bounds [1, size-1] always drop at least the last byte of the terminator "0\r\n\r\n",
        // so a chunked cut can never look complete.
        const qint64 encodedCut =
            qBound<qint64>(1, qint64(plan.cutAt * double(encoded.size())), encoded.size() - 1);
        return raw(status, reason, headers,
                   fault == Fault::Chunked ? encoded : encoded.left(encodedCut));
    }
    case Fault::Trickle:
        r.delivery = LoopbackServer::Delivery::Trickle;
        // A sixth of the body plus one, so 600 bytes gives 101, sent at 3 ms intervals.
        r.trickleBytes = int(qMax<qint64>(body.size() / 6 + 1, 1));
        r.trickleMs = 3;
        break;
    default:
        break;
    }
    return r;
}
