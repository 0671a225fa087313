#include "httpheaders.h"

#include <QtTest>

// The header values the client reads and writes itself.
class TestHttpHeaders : public QObject
{
    Q_OBJECT
private slots:
    void statusLine_data();
    void statusLine();
    void contentRange_data();
    void contentRange();
    void unsatisfiedRange_data();
    void unsatisfiedRange();
    void ifRange_data();
    void ifRange();
};

void TestHttpHeaders::statusLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("usual") << QByteArray("HTTP/1.1 404 Not Found\r\n") << 404 << "Not Found";
    QTest::newRow("no reason") << QByteArray("HTTP/1.1 200\r\n") << 200 << "";
    // The two spaces inside the reason survive, so the reason must be everything after the code,
    // not a re-join of split words; a bare \n ending is accepted as well as \r\n.
    QTest::newRow("reason with spaces kept whole")
        << QByteArray("HTTP/1.0 503 Service  Unavailable\n") << 503 << "Service  Unavailable";
    QTest::newRow("not a status line") << QByteArray("SSH-2.0-x\r\n") << 0 << "";
    // Four digits are rejected rather than read as 200 or 2000: the code must be exactly three
    // digits.
    QTest::newRow("code not three digits") << QByteArray("HTTP/1.1 2000 OK\r\n") << 0 << "";
    QTest::newRow("code not a number") << QByteArray("HTTP/1.1 abc OK\r\n") << 0 << "";
}

void TestHttpHeaders::statusLine()
{
    QFETCH(QByteArray, line);
    QFETCH(int, code);
    QFETCH(QString, reason);
    const StatusLine status = parseStatusLine(line);
    QCOMPARE(status.code, code);
    QCOMPARE(status.reason, reason);
}

void TestHttpHeaders::contentRange_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("total");
    // -1 marks "no value" in every column, both for rejected values and for an unknown total.
    const qint64 none = -1;
    QTest::newRow("rest of a file")
        << QByteArray("bytes 100-999/1000") << qint64(100) << qint64(999) << qint64(1000);
    QTest::newRow("a part inside the file")
        << QByteArray("bytes 100-199/1000") << qint64(100) << qint64(199) << qint64(1000);
    // An asterisk for the total is accepted and gives total -1, while first and last are still
    // read.
    QTest::newRow("size unknown") << QByteArray("bytes 5-9/*") << qint64(5) << qint64(9) << none;
    // last must be below total: with total 1000 the last valid byte index is 999, so 0-1000
    // rejects the whole value.
    QTest::newRow("last byte beyond the size")
        << QByteArray("bytes 0-1000/1000") << none << none << none;
    QTest::newRow("last before first") << QByteArray("bytes 9-5/100") << none << none << none;
    QTest::newRow("other unit") << QByteArray("items 0-1/2") << none << none << none;
    QTest::newRow("unsatisfied form") << QByteArray("bytes */1000") << none << none << none;
    // Only digits count: a leading plus sign, which a lenient integer conversion would take, makes
    // the whole value invalid.
    QTest::newRow("signs are no digits") << QByteArray("bytes +1-5/10") << none << none << none;
}

void TestHttpHeaders::contentRange()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, total);
    const ContentRange range = parseContentRange(value);
    QCOMPARE(range.first, first);
    // On a rejected value only first is checked; the rows leave last and total open.
    if (first >= 0) {
        QCOMPARE(range.last, last);
        QCOMPARE(range.total, total);
    }
}

void TestHttpHeaders::unsatisfiedRange_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("total");
    QTest::newRow("file's size") << QByteArray("bytes */1000") << qint64(1000);
    // A size of zero is a valid answer and has to stay distinct from -1.
    QTest::newRow("empty file") << QByteArray("bytes */0") << qint64(0);
    // Anything other than the unsatisfied form with a known size gives -1, including an ordinary
    // satisfied range.
    QTest::newRow("a satisfied range") << QByteArray("bytes 0-9/1000") << qint64(-1);
    QTest::newRow("size unknown") << QByteArray("bytes */*") << qint64(-1);
    QTest::newRow("other unit") << QByteArray("items */10") << qint64(-1);
}

void TestHttpHeaders::unsatisfiedRange()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, total);
    QCOMPARE(parseUnsatisfiedRange(value), total);
}

void TestHttpHeaders::ifRange_data()
{
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("expected");
    // The two dates are one second apart, the smallest difference these date strings can express.
    const QByteArray modified = "Tue, 02 Jan 2024 10:00:00 GMT";
    const QByteArray later = "Tue, 02 Jan 2024 10:00:01 GMT";
    const QByteArray none;
    // A strong ETag wins even beside a usable date, and it is passed on as it came, quotes
    // included.
    QTest::newRow("strong ETag first")
        << QByteArray("\"v1\"") << modified << later << QByteArray("\"v1\"");
    QTest::newRow("strong ETag, no date")
        << QByteArray("\"v1\"") << none << none << QByteArray("\"v1\"");
    // A date may not stand in for an entity tag, not even for a weak one.
    QTest::newRow("weak ETag beside a date: nothing")
        << QByteArray("W/\"v1\"") << modified << later << none;
    QTest::newRow("weak ETag alone: nothing") << QByteArray("W/\"v1\"") << none << none << none;
    // An entity tag must be quoted; a bare token yields nothing rather than being quoted here.
    QTest::newRow("unquoted ETag is not used") << QByteArray("v1") << none << none << none;
    // Last-Modified is used when it is earlier than Date, and the value returned is its own text,
    // not a reformatted date.
    QTest::newRow("modified a second before it was sent") << none << modified << later << modified;
    // The two older date forms are parsed too: times are compared after parsing (10:00:00 against
    // 10:00:30), while the Last-Modified text is returned unchanged.
    QTest::newRow("other date forms")
        << none << QByteArray("Tuesday, 02-Jan-24 10:00:00 GMT")
        << QByteArray("Tue Jan  2 10:00:30 2024") << QByteArray("Tuesday, 02-Jan-24 10:00:00 GMT");
    // Equal seconds are refused: the date counts only when strictly earlier than Date.
    QTest::newRow("modified in the second it was sent: nothing")
        << none << modified << modified << none;
    QTest::newRow("modified after it was sent: nothing") << none << later << modified << none;
    // Without a Date to compare against, Last-Modified is not used at all.
    QTest::newRow("no Date: nothing") << none << modified << none << none;
    QTest::newRow("unreadable date: nothing") << none << QByteArray("yesterday") << later << none;
    QTest::newRow("none") << none << none << none << none;
}

void TestHttpHeaders::ifRange()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, expected);
    // The validators are built in the order etag, lastModified, date.
    QCOMPARE(ifRangeValue(HttpValidators{etag, lastModified, date}), expected);
}

QTEST_GUILESS_MAIN(TestHttpHeaders)
#include "tst_httpheaders.moc"
