/*
 * Table-driven tests for two free functions: selectBaseUrl, which picks the server directory from
 * environment entries given a default and a test-server value, and requestUrl, which reduces a URL
 * to what is actually requested. Each _data slot fills rows that its same-named test slot reads
 * back with QFETCH.
 */
#include "requesturl.h"
#include "serverurl.h"

#include <QtTest>

// Choosing the server directory from the environment, and what is sent of a URL.
class TestServerUrl : public QObject
{
    Q_OBJECT
private slots:
    void selectBaseUrl_data();
    void selectBaseUrl();
    void requestUrl_data();
    void requestUrl();
};

void TestServerUrl::selectBaseUrl_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("expected");
    // These must match the "D" and "T" passed to selectBaseUrl below, or every expected default
    // and test-server row fails.
    const QString def = "D", test = "T";
    QTest::newRow("no match keeps the default") << QStringList{"HOME=/root", "PATH=/bin"} << def;
    QTest::newRow("base url taken and trimmed")
        << QStringList{"ZOBA_BASE_URL=  http://h/x \t"} << "http://h/x";
    // Only the text between the first and second '=' survives, so "x?a=b" becomes "x?a".
    QTest::newRow("second equals sign cuts the value")
        << QStringList{"ZOBA_BASE_URL=http://h/x?a=b"} << "http://h/x?a";
    QTest::newRow("debug selects the test server, value ignored")
        << QStringList{"ZOBA_DEBUG="} << test;
    // Entries are scanned in list order and the last matching one decides, whichever name it
    // carries.
    QTest::newRow("later debug wins over base url")
        << QStringList{"ZOBA_BASE_URL=http://h", "ZOBA_DEBUG=1"} << test;
    QTest::newRow("later base url wins over debug")
        << QStringList{"ZOBA_DEBUG=1", "ZOBA_BASE_URL=http://h"} << "http://h";
    // The name is looked for anywhere in the whole entry, value included, not only as the
    // variable's name.
    QTest::newRow("name found anywhere in the entry")
        << QStringList{"MY_ZOBA_BASE_URL_X=http://h"} << "http://h";
    QTest::newRow("a value mentioning the name counts")
        << QStringList{"NOTE=see ZOBA_DEBUG"} << test;
    QTest::newRow("case-sensitive") << QStringList{"zoba_debug=1"} << def;
    QTest::newRow("empty value gives an empty directory") << QStringList{"ZOBA_BASE_URL="} << "";
    QTest::newRow("entry holding both names is a base url")
        << QStringList{"ZOBA_BASE_URL=ZOBA_DEBUG"} << "ZOBA_DEBUG";
}

void TestServerUrl::selectBaseUrl()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, expected);
    // The leading :: reaches the free function, which this class's own slot of the same name would
    // otherwise hide.
    QCOMPARE(::selectBaseUrl(environment, "D", "T"), expected);
}

void TestServerUrl::requestUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sent");
    QTest::newRow("plain") << "http://h/a/b.img"
                           << "http://h/a/b.img";
    QTest::newRow("port kept") << "http://h:8080/a"
                               << "http://h:8080/a";
    QTest::newRow("query, fragment and user dropped") << "http://u:pw@h/a.img?x=1#f"
                                                      << "http://h/a.img";
    QTest::newRow("doubled slash kept") << "http://h/dir//index.xml"
                                        << "http://h/dir//index.xml";
    QTest::newRow("https stays https") << "https://h/a"
                                       << "https://h/a";
    QTest::newRow("other schemes are fetched over http") << "ftp://h/a"
                                                         << "http://h/a";
    QTest::newRow("spaces stay one path") << "http://h/ver 1/a b"
                                          << "http://h/ver%201/a%20b";
}

void TestServerUrl::requestUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, sent);
    // FullyEncoded makes the percent-encoding visible, so "ver 1" compares as "ver%201".
    QCOMPARE(::requestUrl(QUrl(url)).toString(QUrl::FullyEncoded), sent);
}

QTEST_GUILESS_MAIN(TestServerUrl)
#include "tst_serverurl.moc"
