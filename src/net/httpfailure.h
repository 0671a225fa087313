#pragma once

#include <QString>

// Why a transfer failed, as the HTTP client reports it: what kind of failure, what the client
// found, and libcurl's own words. The client knows no user texts; the worker's runFailureText()
// words it.

// Why the last get() failed; None after a success.
enum class HttpFailure
{
    None,
    Network,     // the connection could not be made or broke before an answer
    Stalled,     // nothing from the server for the stall timeout
    ShortBody,   // the connection ended before the whole body
    WriteFailed, // the sink refused a piece
    Aborted,     // the client's cancel token was cancelled
    Status,      // the server answered another status than 200 (status, reason)
    Coding,      // a body in a coding other than identity or chunked
    Protocol,    // an answer that is not usable HTTP
    Untrusted,   // the server's certificate is not trusted or names another host
    Proxy        // the proxy refused the connection or wants a password
};

// Why a connection failed, as far as a user can act on it.
enum class NetworkProblem
{
    NoHost,             // the URL names no server
    HostNotFound,       // the server's name does not resolve
    ProxyNotFound,      // the proxy's name does not resolve
    Refused,            // nothing listens at the server's address
    ProxyRefused,       // the proxy cannot be reached or refuses to connect us through
    ProxyNeedsPassword, // the proxy answered 407
    Reset,              // the server broke the connection
    ClosedEarly,        // the server closed the connection without an answer
    TimedOut,
    Untrusted, // the server's certificate is not signed by a trusted authority
    WrongName, // the server's certificate is for another name
    TlsFailed, // the encrypted connection could not be set up
    NotHttp,   // the answer is not usable HTTP
    Other
};

// What the client's own checks found wrong with an answer libcurl took.
enum class AnswerFault
{
    None,
    HeadTooLarge,  // the head, trailers included, passed 1 MiB
    BadLength,     // a Content-Length that is no number, or two that differ
    RangeMismatch, // a 206 whose part is not the one asked for
    OtherVersion,  // a 206 of another version of the file than the one being continued
    BodyTooLong,   // more body bytes than the answer announced
    ContentCoding, // a Content-Encoding other than identity (Coding)
    TransferCoding // a Transfer-Encoding other than one chunked (Coding)
};

struct HttpFailureReport
{
    HttpFailure kind = HttpFailure::None;
    NetworkProblem problem = NetworkProblem::Other; // Network, Proxy, Untrusted, Protocol
    AnswerFault fault = AnswerFault::None;
    int status = 0;        // the final answer's status code; 0 before one came
    QString reason;        // its reason phrase (Status)
    QString coding;        // the refused coding header's value (Coding)
    qint64 received = 0;   // ShortBody: the bytes the sink holds
    qint64 announced = -1; // ShortBody: the file's announced size; -1 when not announced
    int stallSeconds = 0;  // Stalled: the stall timeout, rounded up
    QString detail;        // libcurl's (or the proxy's) own words, for support; may be empty
    QString url;           // the URL as it was requested (see requestUrl()): no user info, no query
};
