/*
 * Reads and judges the few parts of an HTTP answer head that the client handles itself.
 * readAnswerHead() gathers the final answer's framing and validator headers from libcurl, and
 * bodyFraming() decides from them whether the body can be stored as the file and how long it is.
 * versionValidators() keeps only the validators that name one version, and ifRangeValue() picks
 * the If-Range value from them. No parser throws: a bad value gives -1, a zero code or an empty
 * result, which callers must test. Every number read from a header goes through
 * parseContentLength().
 */
#include "httpheaders.h"

#include <curl/curl.h>

HttpValidators versionValidators(const HttpValidators &validators)
{
    HttpValidators named;
    named.date = validators.date;
    // A weak ETag such as W/"x" fails the quote test and is dropped, but any non-empty ETag still
    // returns here, so Last-Modified is never used beside it.
    const QByteArray etag = validators.etag.trimmed();
    if (!etag.isEmpty()) {
        if (etag.startsWith('"') && etag.endsWith('"') && etag.size() >= 2)
            named.etag = etag;
        return named;
    }
    const QByteArray lastModified = validators.lastModified.trimmed();
    // curl_getdate() gives -1 for a date it cannot read. With Last-Modified at 10:00:00 and Date
    // at 10:00:01 the difference is 1 and the value is kept; within the same second it is dropped.
    const time_t modified = curl_getdate(lastModified.constData(), nullptr);
    const time_t sent = curl_getdate(validators.date.trimmed().constData(), nullptr);
    if (!lastModified.isEmpty() && modified != -1 && sent != -1 && sent - modified >= 1)
        named.lastModified = lastModified;
    return named;
}

QByteArray ifRangeValue(const HttpValidators &validators)
{
    const HttpValidators named = versionValidators(validators);
    return named.etag.isEmpty() ? named.lastModified : named.etag;
}

StatusLine parseStatusLine(const QByteArray &line)
{
    StatusLine status;
    const QByteArray text = line.trimmed();
    if (!text.startsWith("HTTP/"))
        return status;
    // Without a second space, as in "HTTP/1.1 200", the code runs to the end and the reason stays
    // empty.
    const int first = text.indexOf(' ');
    if (first < 0)
        return status;
    const int second = text.indexOf(' ', first + 1);
    const QByteArray code = text.mid(first + 1, second < 0 ? -1 : second - first - 1);
    bool ok = false;
    const int value = code.toInt(&ok);
    // The code must be three characters and at least 100, so "+20" and "099" give code 0.
    if (!ok || code.size() != 3 || value < 100)
        return status;
    status.code = value;
    if (second >= 0)
        status.reason = QString::fromLatin1(text.mid(second + 1).trimmed());
    return status;
}

ContentRange parseContentRange(const QByteArray &value)
{
    ContentRange range;
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes "))
        return range;
    // "bytes 100-199/1000" gives first 100, last 199 and total 1000. An empty first bound fails
    // the dash test, and an empty last bound parses to -1.
    const QByteArray bounds = v.mid(6).trimmed();
    const int dash = bounds.indexOf('-');
    const int slash = bounds.indexOf('/');
    if (dash <= 0 || slash < dash)
        return range;
    const qint64 first = parseContentLength(bounds.left(dash));
    const qint64 last = parseContentLength(bounds.mid(dash + 1, slash - dash - 1));
    if (first < 0 || last < first)
        return range;
    const QByteArray all = bounds.mid(slash + 1);
    qint64 total = -1;
    if (all != "*") {
        total = parseContentLength(all);
        // The total must be larger than the last offset, so "bytes 0-999/999" is refused.
        if (total <= last)
            return range;
    }
    range.first = first;
    range.last = last;
    range.total = total;
    return range;
}

qint64 parseUnsatisfiedRange(const QByteArray &value)
{
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes "))
        return -1;
    const QByteArray bounds = v.mid(6).trimmed();
    return bounds.startsWith("*/") ? parseContentLength(bounds.mid(2)) : -1;
}

qint64 parseContentLength(const QByteArray &value)
{
    const QByteArray v = value.trimmed();
    // At most 18 digits keeps the value below qint64's limit, so toLongLong() cannot overflow.
    // Signs and inner spaces are refused.
    if (v.isEmpty() || v.size() > 18)
        return -1;
    for (char c : v) {
        if (c < '0' || c > '9')
            return -1;
    }
    return v.toLongLong();
}

BodyFraming bodyFraming(const AnswerHead &head)
{
    BodyFraming framing;
    // Content coding is checked before transfer coding, and both before lengths, so the first
    // fault found decides the report.
    const QByteArray contentCoding = head.contentEncoding.trimmed().toLower();
    if (!contentCoding.isEmpty() && contentCoding != "identity") {
        framing.fault = AnswerFault::ContentCoding;
        framing.coding = QString::fromLatin1(head.contentEncoding);
        return framing;
    }
    const QList<QByteArray> &codings = head.transferCodings;
    if (codings.size() > 1 || (codings.size() == 1 && codings.first().toLower() != "chunked")) {
        framing.fault = AnswerFault::TransferCoding;
        framing.coding = QString::fromLatin1(codings.join(", "));
        return framing;
    }
    for (const QByteArray &value : head.contentLengths) {
        const qint64 parsed = parseContentLength(value);
        // Lengths "5" and "5" pass; "5" and "6" give BadLength.
        if (parsed < 0 || (framing.length >= 0 && parsed != framing.length)) {
            framing.fault = AnswerFault::BadLength;
            return framing;
        }
        framing.length = parsed;
    }
    if (!codings.isEmpty())
        framing.length = -1; // a length beside chunking says nothing
    return framing;
}

AnswerHead readAnswerHead(CURL *easy)
{
    AnswerHead head;
    curl_header *h = nullptr;
    // Content-Length and Transfer-Encoding are kept as lists so that bodyFraming() sees repeats.
    // Content-Encoding values are joined, and for the other headers the last one wins.
    while ((h = curl_easy_nextheader(easy, CURLH_HEADER, -1, h))) {
        // libcurl's name is all that precedes the colon: curl_easy_header() would not find a
        // length sent as "Content-Length : 5", whose body must still be held to it.
        const QByteArray name = QByteArray(h->name).trimmed().toLower();
        const QByteArray value = QByteArray(h->value).trimmed();
        if (name == "content-length")
            head.contentLengths << value;
        else if (name == "transfer-encoding")
            head.transferCodings << value;
        else if (name == "content-encoding")
            head.contentEncoding += (head.contentEncoding.isEmpty() ? "" : ", ") + value;
        else if (name == "content-range")
            head.contentRange = value;
        else if (name == "etag")
            head.validators.etag = value;
        else if (name == "last-modified")
            head.validators.lastModified = value;
        else if (name == "date")
            head.validators.date = value;
    }
    return head;
}
