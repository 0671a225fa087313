/*
 * Table-driven checks of the progress page's text helpers: speedText switches unit at each 1024
 * boundary, truncates toward zero and clamps negative input to zero, while progressText and
 * progressPercent build the size line and a whole-number percentage that copes with a zero total.
 */
#include "displaytext.h"

#include <QtTest>

// The speed and progress texts of the progress page.
class TestDisplayText : public QObject
{
    Q_OBJECT
private slots:
    void speed_data();
    void speed();
    void progress();
};

void TestDisplayText::speed_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "速度： 0B/s";
    QTest::newRow("negative after a counter reset") << qint64(-5000) << "速度： 0B/s";
    QTest::newRow("1023") << qint64(1023) << "速度： 1023B/s";
    QTest::newRow("1024") << qint64(1024) << "速度： 1KB/s";
    QTest::newRow("1048575") << qint64(1048575) << "速度： 1023KB/s";
    QTest::newRow("1048576") << qint64(1048576) << "速度： 1MB/s";
    // 5 MiB plus half a MiB is 5767168 bytes, and the expected 5MB shows the division truncates
    // rather than rounds.
    QTest::newRow("5.5 MiB") << qint64(5 * 1048576 + 524288) << "速度： 5MB/s";
    QTest::newRow("past 2 GiB") << qint64(3) * 1024 * 1048576 << "速度： 3072MB/s";
}

void TestDisplayText::speed()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(speedText(bytes), text);
}

void TestDisplayText::progress()
{
    QCOMPARE(progressText(700, 35), QStringLiteral("当前文件大小:700MB 已完成:35MB "));
    QCOMPARE(progressPercent(35, 700), 5);
    QCOMPARE(progressPercent(3071, 3072), 99); // no overflow past 2 GiB worth of MiB * 100
    // A zero total yields 0 rather than a division by zero.
    QCOMPARE(progressPercent(5, 0), 0);
}

QTEST_GUILESS_MAIN(TestDisplayText)
#include "tst_displaytext.moc"
