/*
 * Checks how a catalogue name becomes the file name on the stick. As the rows show, only the part
 * after the last forward or back slash is kept, and isValidLocalName refuses the result when it is
 * empty, "." or "..".
 */
#include "sticknames.h"

#include <QtTest>

// The name a downloaded file gets on the stick, and which names are refused.
class TestStickNames : public QObject
{
    Q_OBJECT
private slots:
    void localFileName_data();
    void localFileName();
};

void TestStickNames::localFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("local");
    QTest::addColumn<bool>("valid");
    QTest::newRow("bare name") << "a.img"
                               << "a.img" << true;
    QTest::newRow("sub directory") << "sub/a.img"
                                   << "a.img" << true;
    // Leading .. steps are dropped along with the folders, so this name still lands as a.img.
    QTest::newRow("parent directory") << "../a.img"
                                      << "a.img" << true;
    QTest::newRow("backslash") << "..\\..\\a.img"
                               << "a.img" << true;
    QTest::newRow("empty") << ""
                           << "" << false;
    QTest::newRow("trailing slash") << "dir/"
                                    << "" << false;
    QTest::newRow("dot") << "."
                         << "." << false;
    // A name that ends in .. keeps .. as its last part, and that part is then refused.
    QTest::newRow("dot dot after slash") << "a/.."
                                         << ".." << false;
}

void TestStickNames::localFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, local);
    QFETCH(bool, valid);
    QCOMPARE(::localFileName(name), local);
    // Validity is judged on the local name produced by localFileName, not on the name from the
    // catalogue.
    QCOMPARE(::isValidLocalName(::localFileName(name)), valid);
}

QTEST_GUILESS_MAIN(TestStickNames)
#include "tst_sticknames.moc"
