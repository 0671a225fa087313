#include "curloutcome.h"

namespace {
using F = HttpFailure;
using P = NetworkProblem;
// libcurl's codes that mean more than "network error"; the rest do not pass by themselves.
constexpr CurlOutcome curlOutcomes[] = {
    {CURLE_URL_MALFORMAT, F::Network, P::NoHost, false},
    {CURLE_COULDNT_RESOLVE_HOST, F::Network, P::HostNotFound, false},
    {CURLE_COULDNT_RESOLVE_PROXY, F::Proxy, P::ProxyNotFound, false},
    {CURLE_COULDNT_CONNECT, F::Network, P::Refused, true},
    {CURLE_OPERATION_TIMEDOUT, F::Network, P::TimedOut, true},
    {CURLE_GOT_NOTHING, F::Network, P::ClosedEarly, true},
    {CURLE_SEND_ERROR, F::Network, P::Reset, true},
    {CURLE_RECV_ERROR, F::Network, P::Reset, true},
    {CURLE_PEER_FAILED_VERIFICATION, F::Untrusted, P::Untrusted, false},
    {CURLE_SSL_CACERT_BADFILE, F::Untrusted, P::Untrusted, false},
    {CURLE_SSL_ISSUER_ERROR, F::Untrusted, P::Untrusted, false},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, F::Untrusted, P::Untrusted, false},
    {CURLE_SSL_CONNECT_ERROR, F::Network, P::TlsFailed, false},
    {CURLE_SSL_CERTPROBLEM, F::Network, P::TlsFailed, false},
    {CURLE_SSL_CIPHER, F::Network, P::TlsFailed, false},
    {CURLE_SSL_ENGINE_NOTFOUND, F::Network, P::TlsFailed, false},
    {CURLE_SSL_ENGINE_SETFAILED, F::Network, P::TlsFailed, false},
    {CURLE_USE_SSL_FAILED, F::Network, P::TlsFailed, false},
    {CURLE_OUT_OF_MEMORY, F::Protocol, P::NotHttp, false}, // a header line beyond 100 KiB
    {CURLE_UNSUPPORTED_PROTOCOL, F::Protocol, P::NotHttp, false},
    {CURLE_WEIRD_SERVER_REPLY, F::Protocol, P::NotHttp, false},
    {CURLE_BAD_CONTENT_ENCODING, F::Protocol, P::NotHttp, false},
    {CURLE_HTTP2, F::Protocol, P::NotHttp, false},
    {CURLE_HTTP2_STREAM, F::Protocol, P::NotHttp, false},
    {CURLE_HTTP3, F::Protocol, P::NotHttp, false},
};

} // namespace

CurlOutcome curlOutcome(CURLcode code, long osErrno, bool wrongName, bool viaProxy,
                        long connectCode)
{
    if (viaProxy && connectCode >= 300) {
        // Some proxies answer a wrong password with 401 instead of 407.
        const bool password = connectCode == 407 || connectCode == 401;
        return {code, F::Proxy, password ? P::ProxyNeedsPassword : P::ProxyRefused, false};
    }
    CurlOutcome outcome{code, F::Network, P::Other, false};
    for (const CurlOutcome &row : curlOutcomes) {
        if (row.code == code)
            outcome = row;
    }
    if (code == CURLE_COULDNT_CONNECT && viaProxy)
        outcome = {code, F::Proxy, P::ProxyRefused, true};
    // With an error of the system the connection broke; without one, libcurl found the answer
    // itself broken (a bad chunk, say), which will not mend itself.
    if ((code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR) && osErrno == 0)
        outcome = {code, F::Protocol, P::NotHttp, false};
    if (code == CURLE_PEER_FAILED_VERIFICATION && wrongName)
        outcome.problem = P::WrongName;
    return outcome;
}
