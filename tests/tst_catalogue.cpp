#include "catalogue.h"

#include <QtTest>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

namespace {

// One line per record: number|machine|os|version|customization|description|files, with the
// description's line feed written as "\n" and the files as name=url sorted by name.
QStringList describe(const CatalogueEntries &entries)
{
    QStringList lines;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        QStringList files;
        for (auto file = it->files.cbegin(); file != it->files.cend(); ++file)
            files.append(file.key() + u'=' + file.value());
        files.sort();
        QString description = it->description;
        description.replace(u'\n', QLatin1String("\\n"));
        lines.append(QStringList{QString::number(it.key()), it->machineId, it->osId, it->versionId,
                                 it->customizationId, description, files.join(u';')}
                         .join(u'|'));
    }
    return lines;
}

// A complete chain: os o, version v, customization c, one machine m with file f.
const QByteArray oneChain = "<os id='o'><version id='v'><customization id='c'>"
                            "<machine id='m'><file>f</file></machine>"
                            "</customization></version></os>";

const QString oneChainRecord = QStringLiteral("0|m|o|v|c|\\n,|f=B/o/v/c/m/f");

// Peak resident memory of this process so far, in MiB; -1 where it cannot be read.
qint64 peakMemoryMiB()
{
#ifdef Q_OS_LINUX
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        return usage.ru_maxrss / 1024;
#endif
    return -1;
}

} // namespace

class TestCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void readCatalogue_givesRecordsOfTheWalk_data();
    void readCatalogue_givesRecordsOfTheWalk();
    void readCatalogue_withEntityBomb_refusesQuicklyInLittleMemory();
    void readCatalogue_withVeryDeepNesting_stillReadsTheChain();
    void readCatalogue_withHugeStartTag_refusesQuickly();
    void readCatalogue_aboveSizeLimit_givesNoRecords();
    void readCatalogue_withMillionsOfFilePairs_givesNoRecords();
};

void TestCatalogue::readCatalogue_givesRecordsOfTheWalk_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("records");

    QTest::addRow("worked catalogue: two records, deepest file wins")
        << QByteArray("<?xml version='1.0'?><index>"
                      "<os id='sys1'><description>Sys</description><file>a.img</file>"
                      "<version id='ver1'><file>b.img</file>"
                      "<customization id='cust1'><title>T</title><description>Cust</description>"
                      "<file>c.img</file>"
                      "<machine id='mach1'><file>d.img</file></machine>"
                      "<machine id='mach2'><file>a.img</file></machine>"
                      "</customization></version></os></index>")
        << QStringList{
               "0|mach1|sys1|ver1|cust1|T\\nSys,Cust|a.img=B/sys1/a.img;b.img=B/sys1/ver1/b.img;"
               "c.img=B/sys1/ver1/cust1/c.img;d.img=B/sys1/ver1/cust1/mach1/d.img",
               "1|mach2|sys1|ver1|cust1|T\\nSys,Cust|a.img=B/sys1/ver1/cust1/mach2/a.img;"
               "b.img=B/sys1/ver1/b.img;c.img=B/sys1/ver1/cust1/c.img"};

    // The os's files and description come after its versions, the customization's title after
    // its machines; a name listed twice at one level or at two levels gives one pair.
    QTest::addRow("siblings in any order, duplicate names")
        << QByteArray("<r><os id='o'>"
                      "<version id='v'><file>x</file><file>v</file>"
                      "<customization id='c'><machine id='m'/><title>T</title></customization>"
                      "<file>v</file></version>"
                      "<file>x</file><file>y</file><file>y</file><description>D</description>"
                      "</os></r>")
        << QStringList{"0|m|o|v|c|T\\nD,|v=B/o/v/v;x=B/o/v/x;y=B/o/y"};

    QTest::addRow("missing ids read as empty segments")
        << QByteArray("<r><os id='o'><version id='v'><customization>"
                      "<file>c.img</file><machine><file>d.img</file></machine>"
                      "</customization></version></os></r>")
        << QStringList{"0||o|v||\\n,|c.img=B/o/v//c.img;d.img=B/o/v///d.img"};

    QTest::addRow("ids trimmed in the record, kept in the urls")
        << QByteArray("<r><os id='o'><version id=' ver1 '><file>b</file>"
                      "<customization id=' c'><machine id='m '><file>d</file></machine>"
                      "</customization></version></os></r>")
        << QStringList{"0|m|o|ver1|c|\\n,|b=B/o/ ver1 /b;d=B/o/ ver1 / c/m /d"};

    QTest::addRow("texts trimmed, empty file gives an empty name")
        << QByteArray("<r><os id='o'><description>\n  Sys \n</description>"
                      "<file>\n   a.img \t\n</file><file/>"
                      "<version id='v'><customization id='c'><title>  T</title>"
                      "<machine id='m'/></customization></version></os></r>")
        << QStringList{"0|m|o|v|c|T\\nSys,|=B/o/;a.img=B/o/a.img"};

    // Text below nested elements and CDATA is joined; a CDATA section counts even when it is
    // blank, a run of plain white space alone between two elements does not.
    QTest::addRow("text joins nested elements and CDATA")
        << QByteArray("<r><os id='o'><version id='v'><customization id='c'>"
                      "<title>a<b>b<i>c</i></b>d</title>"
                      "<description>x<br/> <br/>y<![CDATA[ ]]>z</description>"
                      "<machine id='m'><file><![CDATA[a&b<c>.img]]></file>"
                      "<file>p&amp;q&#x41;</file></machine>"
                      "</customization></version></os></r>")
        << QStringList{
               "0|m|o|v|c|abcd\\n,xy z|a&b<c>.img=B/o/v/c/m/a&b<c>.img;p&qA=B/o/v/c/m/p&qA"};

    // Only the last customization is complete: nothing of the others, their titles or files
    // reaches a record.
    QTest::addRow("incomplete chains give no record")
        << QByteArray("<r><os id='lonely'><description>L</description><file>l</file></os>"
                      "<os id='o'><description>D</description>"
                      "<version id='empty'><file>e</file></version>"
                      "<version id='v'><customization id='none'><title>Lost</title>"
                      "<description>Lost</description><file>n</file></customization>"
                      "<customization id='c'><machine id='m'/></customization>"
                      "</version></os></r>")
        << QStringList{"0|m|o|v|c|\\nD,|"};

    QTest::addRow("misplaced and prefixed elements ignored")
        << QByteArray("<r xmlns:x='urn:x'><x:os id='p'><version id='v'><customization id='c'>"
                      "<machine id='m'/></customization></version></x:os>"
                      "<group>" +
                      oneChain +
                      "</group>"
                      "<os id='o'><title>OsTitle</title><description>First</description>"
                      "<description>Second</description><group><file>g</file></group>"
                      "<x:file>xf</x:file>"
                      "<version id='v'><description>VerText</description>"
                      "<machine id='direct'/>"
                      "<customization id='c'><x:title>XT</x:title><os id='inner'/>"
                      "<machine x:id='prefixed' other='1'><description>MachText</description>"
                      "<title>MachTitle</title><x:file>mx</x:file>"
                      "<wrap><file>deep</file></wrap><file id='i'>f</file></machine>"
                      "</customization></version></os></r>")
        << QStringList{"0||o|v|c|\\nFirst,|f=B/o/v/c//f"};

    QTest::addRow("document element named os is not an os")
        << QByteArray("<os id='root'><version id='v'><customization id='c'><machine id='m'/>"
                      "</customization></version>" +
                      oneChain + "</os>")
        << QStringList{oneChainRecord};

    QTest::addRow("two os: numbers 0 to 4, equal ids kept")
        << QByteArray("<r><os id='a'><version id='v'>"
                      "<customization id='c1'><machine id='m'/><machine id='m'/></customization>"
                      "<customization id='c2'><machine id='n'/></customization>"
                      "</version></os>"
                      "<os id='b'><version id='v'><customization id='c'>"
                      "<machine id='p'/><machine id='q'/></customization></version></os></r>")
        << QStringList{"0|m|a|v|c1|\\n,|", "1|m|a|v|c1|\\n,|", "2|n|a|v|c2|\\n,|",
                       "3|p|b|v|c|\\n,|", "4|q|b|v|c|\\n,|"};

    QTest::addRow("no title and no description")
        << QByteArray("<r>" + oneChain + "</r>") << QStringList{oneChainRecord};

    // Input that is not a whole, plain XML document gives nothing, even where a complete
    // chain came before the fault.
    const QStringList none;
    QTest::addRow("empty input") << QByteArray() << none;
    QTest::addRow("not xml") << QByteArray("os=o version=v\n") << none;
    QTest::addRow("truncated") << QByteArray("<r>" + oneChain) << none;
    QTest::addRow("content after the document element")
        << QByteArray("<r>" + oneChain + "</r><r/>") << none;
    QTest::addRow("undeclared entity") << QByteArray("<r>" + oneChain + "&x;</r>") << none;
    QTest::addRow("document type declaration")
        << QByteArray("<!DOCTYPE r><r>" + oneChain + "</r>") << none;
}

void TestCatalogue::readCatalogue_givesRecordsOfTheWalk()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, records);

    QCOMPARE(describe(readCatalogue(xml, QStringLiteral("B"))), records);
}

void TestCatalogue::readCatalogue_withEntityBomb_refusesQuicklyInLittleMemory()
{
    // A 4,000-character entity referenced 200,000 times inside a file name: expanded, that is
    // 800 million characters.
    QByteArray xml = "<!DOCTYPE r [<!ENTITY e '" + QByteArray(4000, 'x') +
                     "'>]><r><os id='o'><version id='v'><customization id='c'>"
                     "<machine id='m'><file>";
    for (int i = 0; i < 200000; ++i)
        xml += "&e;";
    xml += "</file></machine></customization></version></os></r>";

    const qint64 peakBefore = peakMemoryMiB();
    const CatalogueEntries entries = readCatalogue(xml, QStringLiteral("B"));

    QVERIFY(entries.isEmpty());
    if (peakBefore >= 0) {
        const qint64 growth = peakMemoryMiB() - peakBefore;
        QVERIFY2(growth < 64, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(growth)));
    }
}

void TestCatalogue::readCatalogue_withVeryDeepNesting_stillReadsTheChain()
{
    // Deep wrappers beside the chain and inside a file element: the wrapped "file" is not a
    // child of the machine, but the text deep inside a file element is part of its name.
    const int depth = 200000;
    const QByteArray open = QByteArray("<w>").repeated(depth);
    const QByteArray close = QByteArray("</w>").repeated(depth);
    const QByteArray xml = "<r><os id='o'><version id='v'><customization id='c'>"
                           "<machine id='m'>" +
                           open + "<file>hidden</file>" + close + "<file>a" + open + "b" + close +
                           "c</file></machine></customization></version></os></r>";

    QCOMPARE(describe(readCatalogue(xml, QStringLiteral("B"))),
             QStringList{"0|m|o|v|c|\\n,|abc=B/o/v/c/m/abc"});
}

void TestCatalogue::readCatalogue_withHugeStartTag_refusesQuickly()
{
    // The XML reader's own check for repeated attributes takes quadratic time: unguarded, this
    // one tag takes tens of seconds.
    QByteArray huge = "<r><ignored";
    for (int i = 0; i < 100000; ++i)
        huge += " a" + QByteArray::number(i) + "=''";
    huge += "/>" + oneChain + "</r>";

    QVERIFY(readCatalogue(huge, QStringLiteral("B")).isEmpty());

    // Up to 256 attributes on a tag are read as usual; "=" inside values, comments and CDATA
    // is not taken for an attribute.
    QByteArray wide = "<r><!-- = = = --><os id='o' b='=\"=\"='><version id='v'>"
                      "<customization id='c'><machine";
    for (int i = 0; i < 255; ++i)
        wide += " a" + QByteArray::number(i) + "='='";
    wide += " id='m'><file><![CDATA[===]]>f</file></machine></customization></version></os></r>";
    QCOMPARE(describe(readCatalogue(wide, QStringLiteral("B"))),
             QStringList{"0|m|o|v|c|\\n,|===f=B/o/v/c/m/===f"});
}

void TestCatalogue::readCatalogue_aboveSizeLimit_givesNoRecords()
{
    // Padding as white space inside the document element's start tag costs the reader nothing
    // to skip.
    QByteArray xml = "<r" + QByteArray(maxCatalogueBytes, ' ') + ">" + oneChain + "</r>";
    const qsizetype excess = xml.size() - maxCatalogueBytes;
    xml.remove(2, excess);
    QCOMPARE(xml.size(), maxCatalogueBytes);
    QCOMPARE(describe(readCatalogue(xml, QStringLiteral("B"))), QStringList{oneChainRecord});

    xml.insert(2, ' ');
    QVERIFY(readCatalogue(xml, QStringLiteral("B")).isEmpty());
}

void TestCatalogue::readCatalogue_withMillionsOfFilePairs_givesNoRecords()
{
    // 3,000 machines with a file of their own under 3,000 files of the os: each record would
    // hold its own copy of 3,001 pairs, nine million in all, from a catalogue of 200 KB.
    QByteArray xml = "<r><os id='o'>";
    for (int i = 0; i < 3000; ++i)
        xml += "<file>" + QByteArray::number(i) + "</file>";
    xml += "<version id='v'><customization id='c'>";
    for (int i = 0; i < 3000; ++i)
        xml += "<machine id='m" + QByteArray::number(i) + "'><file>own</file></machine>";
    xml += "</customization></version></os></r>";

    const qint64 peakBefore = peakMemoryMiB();
    QVERIFY(readCatalogue(xml, QStringLiteral("B")).isEmpty());
    if (peakBefore >= 0) {
        const qint64 growth = peakMemoryMiB() - peakBefore;
        QVERIFY2(growth < 512, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(growth)));
    }

    // The same machines sharing the os's files cost nothing per machine and are read.
    xml.replace("<file>own</file>", "");
    QCOMPARE(readCatalogue(xml, QStringLiteral("B")).size(), 3000);
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
