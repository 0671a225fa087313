#pragma once

#include "httpfailure.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <curl/curl.h>

// The few pieces of an HTTP exchange the client reads or writes itself; libcurl does the rest.

// What identifies one version of a file on the server, as its last answer named it.
struct HttpValidators
{
    QByteArray etag;         // the ETag header as sent, quotes and W/ included
    QByteArray lastModified; // the Last-Modified header as sent
    QByteArray date;         // the answer's Date header: when the server sent it
    bool isEmpty() const { return etag.isEmpty() && lastModified.isEmpty(); }
};

// The validators of `validators` that name exactly one version of the file (date kept): a
// strong ETag; or, where the answer had no ETag at all, a Last-Modified at least a second older
// than the answer's Date (a file may change again within the second it last changed in, and a
// date may not stand in for an entity tag). Empty when the answer named no single version.
HttpValidators versionValidators(const HttpValidators &validators);

// The value for If-Range that lets a server send the rest of exactly this version: the ETag or
// Last-Modified that versionValidators() keeps; empty when it keeps neither, and then a transfer
// must start again from its first byte.
QByteArray ifRangeValue(const HttpValidators &validators);

// "HTTP/1.1 404 Not Found" -> 404 and "Not Found"; code 0 when the line is no status line.
struct StatusLine
{
    int code = 0;
    QString reason;
};
StatusLine parseStatusLine(const QByteArray &line);

// Content-Range of a 206 answer, "bytes FIRST-LAST/TOTAL": the offsets of its first and last
// byte and the file's size (-1 when it is "*"); first is -1 when the value is not of that form.
struct ContentRange
{
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = -1;
    qint64 length() const { return last - first + 1; }
};
ContentRange parseContentRange(const QByteArray &value);

// Content-Range of a 416 answer, "bytes */TOTAL": the file's size; -1 when the value is not of
// that form.
qint64 parseUnsatisfiedRange(const QByteArray &value);

// A Content-Length value: digits only; -1 for anything else.
qint64 parseContentLength(const QByteArray &value);

// The headers of the final answer's head (interim answers, the proxy's and trailers left out)
// that decide whether its body is the file, as libcurl stored them; read once the head is whole.
struct AnswerHead
{
    QList<QByteArray> contentLengths;
    QList<QByteArray> transferCodings;
    QByteArray contentEncoding;
    QByteArray contentRange;
    HttpValidators validators;
};
AnswerHead readAnswerHead(CURL *easy);

// How the body of an answer to be stored as the file comes, as its head says: its length, or
// why it cannot be the file. The file is stored as the server holds it, so any content coding
// is refused; libcurl refuses a transfer coding it does not know (error 61) but takes
// "identity", or "chunked" twice, so exactly one "chunked" is all that passes here. Every
// Content-Length must be the same number.
struct BodyFraming
{
    AnswerFault fault = AnswerFault::None; // ContentCoding, TransferCoding or BadLength
    QString coding;                        // the refused coding header's value
    qint64 length = -1; // the body's length; -1 when the head gives none (or chunks it)
};
BodyFraming bodyFraming(const AnswerHead &head);
