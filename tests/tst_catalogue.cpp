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
        for (const CatalogueFile &file : it->files)
            files.append(file.name + u'=' + file.url);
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
    void readCatalogue_inAnyEncoding_seesTheMarkupTheReaderDecodes_data();
    void readCatalogue_inAnyEncoding_seesTheMarkupTheReaderDecodes();
    void inEncodingQtReads_encodingOnlyTheSystemKnows_data();
    void inEncodingQtReads_encodingOnlyTheSystemKnows();
    void readCatalogue_aboveSizeLimit_givesNoRecords();
    void readCatalogue_withMillionsOfFilePairs_givesNoRecords();
    void readCatalogue_keepsOrderEncodesNamesAndReadsChecksums();
    void readCatalogue_pastRecordOrLengthBounds_givesNoRecords();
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
        << QStringList{"0|m|o|ver1|c|\\n,|b=B/o/%20ver1%20/b;d=B/o/%20ver1%20/%20c/m%20/d"};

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
        << QStringList{"0|m|o|v|c|abcd\\n,xy "
                       "z|a&b<c>.img=B/o/v/c/m/a%26b%3Cc%3E.img;p&qA=B/o/v/c/m/p%26qA"};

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
    // The XML reader takes a declaration even inside the document element and then expands its
    // entities there, also inside elements the walk skips.
    QTest::addRow("document type declaration inside the document element")
        << QByteArray("<r><skipped><!DOCTYPE x [<!ENTITY e 'y'>]>&e;</skipped>" + oneChain + "</r>")
        << none;
    QTest::addRow("document type declaration inside a file element")
        << QByteArray("<r><os id='o'><version id='v'><customization id='c'><machine id='m'>"
                      "<file>f<!DOCTYPE x></file></machine></customization></version></os></r>")
        << none;
    QTest::addRow("declaration written in a comment, an instruction or CDATA is text")
        << QByteArray("<r><!-- <!DOCTYPE x> --><?p <!DOCTYPE x>?>" + oneChain +
                      "<![CDATA[<!DOCTYPE x>]]></r>")
        << QStringList{oneChainRecord};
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
             QStringList{"0|m|o|v|c|\\n,|===f=B/o/v/c/m/%3D%3D%3Df"});
}

void TestCatalogue::readCatalogue_inAnyEncoding_seesTheMarkupTheReaderDecodes_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("records");

    const auto chainWithFile = [](const QByteArray &file) {
        return "<r><os id='o'><version id='v'><customization id='c'><machine id='m'><file>" + file +
               "</file></machine></customization></version></os></r>";
    };
    const QString sixteen = QString::fromLatin1(chainWithFile("f"));
    QTest::addRow("UTF-16 with a byte order mark")
        << QByteArray("\xff\xfe") +
               QByteArray(reinterpret_cast<const char *>(sixteen.utf16()), sixteen.size() * 2)
        << QStringList{oneChainRecord};
    QTest::addRow("ISO-8859-1 declared")
        << "<?xml version='1.0' encoding='ISO-8859-1'?>" + chainWithFile("\xe9")
        << QStringList{QString::fromUtf8("0|m|o|v|c|\\n,|\xc3\xa9=B/o/v/c/m/%C3%A9")};
    QTest::addRow("GBK declared")
        << "<?xml version='1.0' encoding='GBK'?>" + chainWithFile("\xd6\xd0")
        << QStringList{QString::fromUtf8("0|m|o|v|c|\\n,|\xe4\xb8\xad=B/o/v/c/m/%E4%B8%AD")};
    QTest::addRow("unknown encoding declared")
        << "<?xml version='1.0' encoding='no-such-code'?>" + chainWithFile("f") << QStringList();

    // UTF-7 writes "<" as "+ADw-" and "=" as "+AD0-": in the bytes there is no markup at all.
    const QByteArray utf7 = "<?xml version='1.0' encoding='UTF-7'?>";
    QTest::addRow("UTF-7") << utf7 + chainWithFile("f") << QStringList{oneChainRecord};
    QTest::addRow("UTF-7 hiding a document type declaration")
        << utf7 + "<r>+ADw-!DOCTYPE x +AFs-+ADw-!ENTITY e 'y'+AD4-+AF0-+AD4-" + oneChain + "</r>"
        << QStringList();
    QByteArray attributes;
    for (int i = 0; i < 257; ++i)
        attributes += " a" + QByteArray::number(i) + "+AD0-''";
    QTest::addRow("UTF-7 hiding a tag with 257 attributes")
        << utf7 + "<r><x" + attributes + "/>" + oneChain + "</r>" << QStringList();
}

void TestCatalogue::readCatalogue_inAnyEncoding_seesTheMarkupTheReaderDecodes()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, records);

    QCOMPARE(describe(readCatalogue(xml, QStringLiteral("B"))), records);
}

void TestCatalogue::inEncodingQtReads_encodingOnlyTheSystemKnows_data()
{
    // "x-test" stands for an encoding Qt does not know and the system does (GBK on a Windows
    // whose Qt has no ICU): byte 0x81 is a Chinese character, byte 0x82 is "<".
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<int>("decoded"); // how often the system was asked
    const QByteArray xTest = "<?xml version='1.0' encoding='x-test'?>";
    QTest::addRow("read as the system decodes it")
        << xTest + "<r>" + QByteArray(oneChain).replace(">f<", ">\x81<") + "</r>"
        << QStringList{QString::fromUtf8("0|m|o|v|c|\\n,|\xe4\xb8\xad=B/o/v/c/m/%E4%B8%AD")} << 1;
    QTest::addRow("double quotes, standalone")
        << "<?xml version=\"1.0\" encoding=\"x-test\" standalone='yes'?><r>" + oneChain + "</r>"
        << QStringList{oneChainRecord} << 1;
    QTest::addRow("markup only the decoding shows is still seen")
        << xTest + "<r>\x82!DOCTYPE x []>" + oneChain + "</r>" << QStringList() << 1;
    QTest::addRow("unknown to the system too")
        << QByteArray("<?xml version='1.0' encoding='x-none'?><r/>") << QStringList() << 1;
    QTest::addRow("an encoding Qt knows is not asked about")
        << "<?xml version='1.0' encoding='ISO-8859-1'?><r>" + oneChain + "</r>"
        << QStringList{oneChainRecord} << 0;
}

void TestCatalogue::inEncodingQtReads_encodingOnlyTheSystemKnows()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, records);
    QFETCH(int, decoded);
    int asked = 0;
    const auto system = [&asked](const QByteArray &bytes,
                                 const QString &name) -> std::optional<QString> {
        ++asked;
        if (name != QLatin1String("x-test"))
            return std::nullopt;
        QString text = QString::fromLatin1(bytes);
        text.replace(QChar(0x81), QChar(0x4e2d)).replace(QChar(0x82), u'<');
        return text;
    };
    const std::optional<QByteArray> readable = inEncodingQtReads(xml, system);
    QCOMPARE(asked, decoded);
    QCOMPARE(
        describe(readable ? readCatalogue(*readable, QStringLiteral("B")) : CatalogueEntries()),
        records);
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

void TestCatalogue::readCatalogue_keepsOrderEncodesNamesAndReadsChecksums()
{
    const QByteArray sum1(64, 'a');
    const QByteArray sum2 = QByteArray(63, 'B') + 'c';
    const QByteArray xml = "<r><os id='o s'><file sha256='" + sum1 +
                           "' size='10'>z.bin</file>"
                           "<file>a.bin</file><file>sub/m?v=2#x%.bin</file>"
                           "<version id='3.2#beta'><customization id='c'>"
                           "<machine id='m'><file>b.bin</file>"
                           "<file sha256='" +
                           sum2 +
                           "' size='7'>z.bin</file>"
                           "<file>\xe4\xb8\xad \xe6\x96\x87+&amp;.img</file>"
                           "<file sha256='xyz'>bad.bin</file><file size='-1'>bad2.bin</file>"
                           "</machine></customization></version></os></r>";
    const CatalogueEntries entries = readCatalogue(xml, QStringLiteral("B"));
    QCOMPARE(entries.size(), 1);
    const FileMap &files = entries.first().files;
    // The first place of a name decides its position, the deepest level its URL and sums.
    QCOMPARE(files.keys(), (QStringList{"z.bin", "a.bin", "sub/m?v=2#x%.bin", "b.bin",
                                        QString::fromUtf8("\xe4\xb8\xad \xe6\x96\x87+&.img"),
                                        "bad.bin", "bad2.bin"}));
    const CatalogueFile *z = files.find("z.bin");
    QCOMPARE(z->url, QString("B/o%20s/3.2%23beta/c/m/z.bin"));
    QCOMPARE(z->sha256, sum2.toLower());
    QCOMPARE(z->size, 7);
    QVERIFY(!z->checksumMalformed);
    QCOMPARE(files.find("a.bin")->sha256, QByteArray());
    QCOMPARE(files.find("a.bin")->size, -1);
    QCOMPARE(files.value("sub/m?v=2#x%.bin"), QString("B/o%20s/sub/m%3Fv%3D2%23x%25.bin"));
    QCOMPARE(files.value(QString::fromUtf8("\xe4\xb8\xad \xe6\x96\x87+&.img")),
             QString("B/o%20s/3.2%23beta/c/m/%E4%B8%AD%20%E6%96%87%2B%26.img"));
    QVERIFY(files.find("bad.bin")->checksumMalformed);
    QVERIFY(files.find("bad2.bin")->checksumMalformed);
}

void TestCatalogue::readCatalogue_pastRecordOrLengthBounds_givesNoRecords()
{
    const auto machines = [](qint64 count) {
        QByteArray xml = "<r><os id='o'><file>f</file><version id='v'><customization id='c'>";
        for (qint64 i = 0; i < count; ++i)
            xml += "<machine id='" + QByteArray::number(i) + "'/>";
        return xml + "</customization></version></os></r>";
    };
    QCOMPARE(readCatalogue(machines(maxCatalogueRecords), "B").size(), maxCatalogueRecords);
    QVERIFY(readCatalogue(machines(maxCatalogueRecords + 1), "B").isEmpty());

    // A name far beyond what a file system holds is still read, so the run can say it is too
    // long; one past the bound makes the document no catalogue.
    const auto withName = [](qint64 length) {
        return "<r><os id='o'><version id='v'><customization id='c'><machine id='m'><file>" +
               QByteArray(length, 'n') + "</file></machine></customization></version></os></r>";
    };
    QCOMPARE(readCatalogue(withName(4096), "B").first().files.keys().first().size(), 4096);
    QVERIFY(readCatalogue(withName(maxCatalogueValueChars + 1), "B").isEmpty());
    const QByteArray longId = "<r><os id='" + QByteArray(maxCatalogueValueChars + 1, 'o') +
                              "'><version id='v'><customization id='c'><machine id='m'/>"
                              "</customization></version></os></r>";
    QVERIFY(readCatalogue(longId, "B").isEmpty());
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
