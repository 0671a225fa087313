/*
 * Table-driven test of cascade(). Each row builds catalogue records from
 * "machine/os/version/customization" strings and passes the texts already set in the boxes, given
 * from the top box down. It then checks what each of the four boxes lists, the four texts shown
 * and the number of the record selected. Rows cover nothing given, each depth of given texts,
 * texts that no record matches, ids that differ only by case, empty ids, and an empty catalogue.
 */
#include "cascade.h"

#include <QtTest>

// What the four selection boxes list and hold for the texts the user set, and which record
// that choice selects.
class TestCascade : public QObject
{
    Q_OBJECT
private slots:
    void cascade_data();
    void cascade();
};

namespace {
// Records written as "machine/os/version/customization", numbered in the order given.
CatalogueEntries catalogue(const QStringList &records)
{
    CatalogueEntries entries;
    for (const QString &record : records) {
        // ids.value(n) yields an empty string for a missing or empty segment, so "/s/v/c" has an
        // empty machine id and "m/s/v/" an empty customization.
        const QStringList ids = record.split('/');
        IndexEntry e;
        e.machineId = ids.value(0);
        e.osId = ids.value(1);
        e.versionId = ids.value(2);
        e.customizationId = ids.value(3);
        // The key is the size before the insert, so records are numbered 0, 1, 2… in the order
        // given, and the match column refers to these numbers.
        entries.insert(int(entries.size()), e);
    }
    return entries;
}

// Serves both as "no texts given" and as "this box lists nothing", and also as an empty catalogue.
const QStringList none;
} // namespace

void TestCascade::cascade_data()
{
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("platforms");
    QTest::addColumn<QStringList>("systems");
    QTest::addColumn<QStringList>("versions");
    QTest::addColumn<QStringList>("customizations");
    QTest::addColumn<QStringList>("texts");
    // shown.match is optional and is read with value_or(-1), so -1 here means no record selected.
    QTest::addColumn<int>("match"); // -1: none

    const QStringList mixed{"m1/osB/v2/c1", "m1/osA/v1/c1", "m1/osB/v1/c2",
                            "m1/osB/v2/c3", "m2/osA/v9/c9", "m1/osA/v1/c4"};
    // Trace: platforms in first-appearance order are m1, m2; systems of m1 are osB, osA; versions
    // of m1/osB are v2, v1; customizations of m1/osB/v2 are c1, c3; the first of each is shown,
    // which is record 0.
    QTest::newRow("nothing given: first appearance order, versions of the first system")
        << mixed << none << QStringList{"m1", "m2"} << QStringList{"osB", "osA"}
        << QStringList{"v2", "v1"} << QStringList{"c1", "c3"}
        << QStringList{"m1", "osB", "v2", "c1"} << 0;
    // A given box lists nothing itself; only the boxes below it are filled, from records of m2
    // alone.
    QTest::newRow("platform given: the three boxes below")
        << mixed << QStringList{"m2"} << none << QStringList{"osA"} << QStringList{"v9"}
        << QStringList{"c9"} << QStringList{"m2", "osA", "v9", "c9"} << 4;
    QTest::newRow("system given: version and customization")
        << mixed << QStringList{"m1", "osA"} << none << none << QStringList{"v1"}
        << QStringList{"c1", "c4"} << QStringList{"m1", "osA", "v1", "c1"} << 1;
    QTest::newRow("version given: customization only")
        << mixed << QStringList{"m1", "osB", "v1"} << none << none << none << QStringList{"c2"}
        << QStringList{"m1", "osB", "v1", "c2"} << 2;
    QTest::newRow("all four given: no box listed, the record selected")
        << mixed << QStringList{"m1", "osB", "v2", "c3"} << none << none << none << none
        << QStringList{"m1", "osB", "v2", "c3"} << 3;
    // Once a text matches nothing, every text below it is shown empty.
    QTest::newRow("a text no record has: the boxes below stay empty, nothing selected")
        << mixed << QStringList{"m1", "osC"} << none << none << none << none
        << QStringList{"m1", "osC", "", ""} << -1;
    QTest::newRow("four texts no record has together")
        << mixed << QStringList{"m1", "osA", "v1", "c3"} << none << none << none << none
        << QStringList{"m1", "osA", "v1", "c3"} << -1;

    const QStringList duplicates{"m/s/Beta/c", "m/s/beta/c", "m/s/Beta/c"};
    // Records 0 and 2 are identical, and the expected match is 2, not 0.
    QTest::newRow("each id once, case-sensitive; the later duplicate is selected")
        << duplicates << none << QStringList{"m"} << QStringList{"s"} << QStringList{"Beta", "beta"}
        << QStringList{"c"} << QStringList{"m", "s", "Beta", "c"} << 2;

    const QStringList emptyIds{"/s/v/c", "m/s/v/"};
    QTest::newRow("an empty id is listed and chosen like any other")
        << emptyIds << none << QStringList{"", "m"} << QStringList{"s"} << QStringList{"v"}
        << QStringList{"c"} << QStringList{"", "s", "v", "c"} << 0;
    QTest::newRow("an empty customization")
        << emptyIds << QStringList{"m"} << none << QStringList{"s"} << QStringList{"v"}
        << QStringList{""} << QStringList{"m", "s", "v", ""} << 1;

    QTest::newRow("empty catalogue")
        << none << none << none << none << none << none << QStringList{"", "", "", ""} << -1;
}

void TestCascade::cascade()
{
    QFETCH(QStringList, records);
    QFETCH(QStringList, given);
    QFETCH(QStringList, platforms);
    QFETCH(QStringList, systems);
    QFETCH(QStringList, versions);
    QFETCH(QStringList, customizations);
    QFETCH(QStringList, texts);
    QFETCH(int, match);

    const Cascade shown = ::cascade(catalogue(records), given);
    QCOMPARE(shown.items[PlatformBox], platforms);
    QCOMPARE(shown.items[SystemBox], systems);
    QCOMPARE(shown.items[VersionBox], versions);
    QCOMPARE(shown.items[CustomizationBox], customizations);
    QCOMPARE(QStringList(shown.texts.cbegin(), shown.texts.cend()), texts);
    QCOMPARE(shown.match.value_or(-1), match);
}

QTEST_GUILESS_MAIN(TestCascade)
#include "tst_cascade.moc"
