#include "catalogue.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The maker's tool that writes checksums into a server tree's catalogue, read back by kabrino's
// own catalogue reader.
class TestAddChecksums : public QObject
{
    Q_OBJECT
private slots:
    void writesChecksumsAndKeepsTheRest();
};

namespace {
// Gives the tool's exit code, or -1 when it does not finish within 30 seconds or does not exit
// normally.
int runTool(const QString &dir, const QStringList &extra = {})
{
    QProcess tool;
    tool.start(QStringLiteral("python3"),
               QStringList{KABRINO_SOURCE_DIR "/update-server/add-checksums", dir} + extra);
    if (!tool.waitForFinished(30000))
        return -1;
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}
} // namespace

void TestAddChecksums::writesChecksumsAndKeepsTheRest()
{
    QTemporaryDir root;
    const QDir dir(root.path());
    // The os-level a.bin is looked up as "s 1/a.bin" and the machine's as "s 1/v/c/m/a.bin", as
    // the expected hashes show. The old `sha256` and the spaced `size` attribute are replaced
    // whole.
    const QByteArray catalogue =
        "<?xml version='1.0' encoding='UTF-8'?>\n<!-- <file>not.a.file</file> -->\n"
        "<r>\n  <os id='s 1'><file>a.bin</file>\n"
        "    <version id='v'><customization id='c'><title>\xe6\xa0\x87</title>\n"
        "      <machine id='m'><file sha256='old' size = \"1\" >a.bin</file><file/>"
        "<notes><file>ignored</file></notes></machine>\n"
        "    </customization></version></os>\n</r>\n";
    QVERIFY(writeFileBytes(dir.filePath("index.xml"), catalogue));
    QVERIFY(dir.mkpath("s 1/v/c/m"));
    QVERIFY(writeFileBytes(dir.filePath("s 1/a.bin"), "upper"));
    QVERIFY(writeFileBytes(dir.filePath("s 1/v/c/m/a.bin"), "machine's own"));

    // The empty file element has nothing to look up: reported, left alone, exit status 1.
    QCOMPARE(runTool(root.path()), 1);
    const QByteArray written = readFileBytes(dir.filePath("index.xml"));
    QByteArray expected = catalogue;
    // size 5 is the length of "upper"; size 13 below is the length of "machine's own".
    expected.replace("<file>a.bin</file>",
                     "<file sha256=\"" + sha256Hex("upper") + "\" size=\"5\">a.bin</file>");
    expected.replace("<file sha256='old' size = \"1\" >a.bin</file>",
                     "<file sha256=\"" + sha256Hex("machine's own") +
                         "\" size=\"13\">a.bin</file>");
    QCOMPARE(written, expected);

    // The single entry's a.bin carries the machine file's hash and size, not the os-level one.
    const CatalogueEntries entries = readCatalogue(written, QStringLiteral("B"));
    QCOMPARE(entries.size(), 1);
    const CatalogueFile *file = entries.first().files.find("a.bin");
    QCOMPARE(file->sha256, sha256Hex("machine's own"));
    QCOMPARE(file->size, 13);

    // A second run changes nothing, and --check finds them right until a file changes.
    QCOMPARE(runTool(root.path()), 1);
    QCOMPARE(readFileBytes(dir.filePath("index.xml")), written);
    QVERIFY(writeFileBytes(dir.filePath("s 1/a.bin"), "changed"));
    // With --check and a changed file the catalogue is still left byte for byte as it was.
    QCOMPARE(runTool(root.path(), {"--check"}), 1);
    QCOMPARE(readFileBytes(dir.filePath("index.xml")), written);
}

QTEST_GUILESS_MAIN(TestAddChecksums)
#include "tst_addchecksums.moc"
