/*
 * Tests centredPosition, which halves the difference between the desktop's size and the window's
 * size on each axis. It ignores the desktop rectangle's origin and truncates odd differences
 * toward zero, even when they are negative.
 */
#include "centring.h"

#include <QtTest>

// Where a window is placed to stand in the middle of the desktop.
class TestCentring : public QObject
{
    Q_OBJECT
private slots:
    void centring_data();
    void centring();
};

void TestCentring::centring_data()
{
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("position");
    QTest::newRow("one screen") << QRect(0, 0, 1920, 1080) << QSize(540, 525) << QPoint(690, 277);
    // (1025-540)/2 = 242 and (769-525)/2 = 122, with the half pixel dropped.
    QTest::newRow("odd differences truncate")
        << QRect(0, 0, 1025, 769) << QSize(540, 525) << QPoint(242, 122);
    // The result is 250,200 for a desktop at 100,50: the position is relative to the desktop, and
    // its origin is not added.
    QTest::newRow("origin not added")
        << QRect(100, 50, 1000, 800) << QSize(500, 400) << QPoint(250, 200);
    QTest::newRow("two screens side by side")
        << QRect(0, 0, 3840, 1080) << QSize(540, 525) << QPoint(1650, 277);
    // (300-540)/2 = -120 and (200-525)/2 = -162, not -163: the division truncates toward zero, as
    // C++ integer division does.
    QTest::newRow("smaller desktop goes negative, toward zero")
        << QRect(0, 0, 300, 200) << QSize(540, 525) << QPoint(-120, -162);
}

void TestCentring::centring()
{
    QFETCH(QRect, desktop);
    QFETCH(QSize, window);
    QFETCH(QPoint, position);
    QCOMPARE(centredPosition(desktop, window), position);
}

QTEST_GUILESS_MAIN(TestCentring)
#include "tst_centring.moc"
