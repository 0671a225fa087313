/*
 * Tests curlOutcome, which turns a libcurl error code into an HttpFailure class, a NetworkProblem
 * and a mayPass flag. It decides this together with the system errno, whether the certificate
 * named another host, whether a proxy carried the transfer, and the proxy's answer code. Each row
 * feeds those five inputs and compares all three outputs, with the enums carried through the data
 * table as int.
 */
#include "curloutcome.h"

#include <QtTest>

#include <cerrno>

// What a transfer that libcurl ended with an error means, where more than libcurl's code counts.
class TestCurlOutcome : public QObject
{
    Q_OBJECT
private slots:
    void outcome_data();
    void outcome();
};

void TestCurlOutcome::outcome_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<long>("osErrno");
    QTest::addColumn<bool>("wrongName");
    QTest::addColumn<bool>("viaProxy");
    QTest::addColumn<long>("connectCode");
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("problem");
    QTest::addColumn<bool>("mayPass");

    using F = HttpFailure;
    using P = NetworkProblem;
    // Keeps each row in one call, so its eight values cannot drift out of column order.
    const auto row = [](const char *name, CURLcode code, long osErrno, bool wrongName,
                        bool viaProxy, long connectCode, F failure, P problem, bool mayPass) {
        QTest::newRow(name) << int(code) << osErrno << wrongName << viaProxy << connectCode
                            << int(failure) << int(problem) << mayPass;
    };
    // In these rows, mayPass is true only where the system errno says the peer refused or reset
    // the connection.
    row("refused", CURLE_COULDNT_CONNECT, ECONNREFUSED, false, false, 0, F::Network, P::Refused,
        true);
    row("proxy refused", CURLE_COULDNT_CONNECT, ECONNREFUSED, false, true, 0, F::Proxy,
        P::ProxyRefused, true);
    // Through a proxy, answer code 407 or 401 means the proxy wants a password, whichever libcurl
    // code came with it.
    row("proxy wants a password", CURLE_RECV_ERROR, 0, false, true, 407, F::Proxy,
        P::ProxyNeedsPassword, false);
    row("proxy answers 401", CURLE_COULDNT_CONNECT, 0, false, true, 401, F::Proxy,
        P::ProxyNeedsPassword, false);
    // Answer code 403 from the proxy is a refusal, not a password request.
    row("proxy refuses the tunnel", CURLE_RECV_ERROR, 0, false, true, 403, F::Proxy,
        P::ProxyRefused, false);
    row("reset by the server", CURLE_RECV_ERROR, ECONNRESET, false, false, 0, F::Network, P::Reset,
        true);
    // The same libcurl code as the reset row but without an errno is read as an answer that is not
    // HTTP.
    row("broken answer, no system error", CURLE_RECV_ERROR, 0, false, false, 0, F::Protocol,
        P::NotHttp, false);
    // wrongName alone separates a certificate for another host from one that is not trusted.
    row("certificate of another host", CURLE_PEER_FAILED_VERIFICATION, 0, true, false, 0,
        F::Untrusted, P::WrongName, false);
    row("certificate not trusted", CURLE_PEER_FAILED_VERIFICATION, 0, false, false, 0, F::Untrusted,
        P::Untrusted, false);
    row("unknown transfer coding", CURLE_BAD_CONTENT_ENCODING, 0, false, false, 0, F::Protocol,
        P::NotHttp, false);
    // A code with no meaning for this program falls back to Network and Other.
    row("a code of no meaning here", CURLE_FTP_WEIRD_PASV_REPLY, 0, false, false, 0, F::Network,
        P::Other, false);
}

void TestCurlOutcome::outcome()
{
    QFETCH(int, code);
    QFETCH(long, osErrno);
    QFETCH(bool, wrongName);
    QFETCH(bool, viaProxy);
    QFETCH(long, connectCode);
    QFETCH(int, failure);
    QFETCH(int, problem);
    QFETCH(bool, mayPass);
    const CurlOutcome o = curlOutcome(CURLcode(code), osErrno, wrongName, viaProxy, connectCode);
    QCOMPARE(int(o.failure), failure);
    QCOMPARE(int(o.problem), problem);
    QCOMPARE(o.mayPass, mayPass);
}

QTEST_GUILESS_MAIN(TestCurlOutcome)
#include "tst_curloutcome.moc"
