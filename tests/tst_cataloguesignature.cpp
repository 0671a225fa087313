/*
 * Tests the catalogue signature check against signature files that minisign makes during the run.
 * initTestCase must run first: it skips everything when minisign is missing, and it generates the
 * three key pairs that sign() and the data rows use. verify_data signs one fixed catalogue, then
 * edits single lines of the signature file so that each SignatureCheck value comes out of
 * verifyCatalogueSignature. verify also checks the failure text that RunFailure builds from each
 * verdict. The remaining slots cover key id text and key parsing, reading serial and expiry from a
 * trusted comment, and the highest serial that CatalogueSerialMemory keeps in a settings file.
 */
#include "cataloguesignature.h"
#include "cataloguetrust.h"
#include "minisigntool.h"
#include "runfailure.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

// The catalogue's signature check against signatures that Debian's minisign makes in the test.
class TestCatalogueSignature : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void verify_data();
    void verify();
    void keyIdReadsAsMinisignShowsIt();
    void freshness_data();
    void freshness();
    void serialMemoryKeepsTheHighest();

private:
    // Signs the catalogue with key "ours" (or another) and returns the signature file's bytes.
    QByteArray sign(const QByteArray &catalogue, const QString &comment,
                    const QString &key = "ours", bool legacy = false);

    // Holds the keys as ours, other and next with .key and .pub files, plus every numbered file
    // that sign() writes.
    QTemporaryDir dir;
    // The text MinisignTool::generate returns for the key, which parseCatalogueKey reads as a
    // public key; an empty string means generation failed.
    QString ourKey;
    QString otherKey;
    QString nextKey;
    // Counts calls to sign() so that each signed file gets its own name and no signature
    // overwrites an earlier one.
    int signatures = 0;
};

namespace {
// The catalogue every row signs; rows change its size='4' attribute or cut its last byte to make
// the signature fail.
const QByteArray catalogue = "<?xml version='1.0'?>\n<r><os id='s'><file sha256='"
                             "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08'"
                             " size='4'>test</file></os></r>\n";
// Serial 7 with an expiry far after now; verify expects exactly these two values back whenever the
// verdict is Good.
const QString fresh = "serial=7 expires=2099-01-01T00:00:00Z";
// A fixed clock makes the expiry rows exact: 07:59:59 is one second before it and 08:00:00 is the
// same instant.
const QDateTime now = QDateTime(QDate(2026, 12, 17), QTime(8, 0), Qt::UTC);

// Replaces line `index` (0-based) of a signature file.
QByteArray withLine(const QByteArray &signature, int index, const QByteArray &line)
{
    // A signature file ends in '\n', so the split leaves an empty last element and the join puts
    // the final newline back; an index past the end fails in operator[].
    QList<QByteArray> lines = signature.split('\n');
    lines[index] = line;
    return lines.join('\n');
}

QByteArray line(const QByteArray &signature, int index)
{
    // value() gives an empty array for an index that does not exist, so asking for a missing line
    // does not crash.
    return signature.split('\n').value(index);
}

// The signature line with the 8 bytes of the key id replaced.
QByteArray withKeyId(const QByteArray &signature, const QByteArray &keyId)
{
    QByteArray block = QByteArray::fromBase64(line(signature, 1));
    block.replace(2, 8, keyId);
    return withLine(signature, 1, block.toBase64());
}
} // namespace

// Writes the bytes to <n>.xml, signs that file with <key>.key into <n>.xml.minisig and returns
// those bytes, or an empty array when writing or signing fails.
QByteArray TestCatalogueSignature::sign(const QByteArray &bytes, const QString &comment,
                                        const QString &key, bool legacy)
{
    const QString name = QString::number(++signatures);
    const QString file = dir.filePath(name + ".xml");
    if (!writeFileBytes(file, bytes) ||
        !MinisignTool::sign(dir.filePath(key + ".key"), file, file + ".minisig", comment, legacy))
        return QByteArray();
    return readFileBytes(file + ".minisig");
}

// Keys are made once per run; all three must exist, or every row would fail for a reason that has
// nothing to do with the check.
void TestCatalogueSignature::initTestCase()
{
    if (!MinisignTool::available())
        QSKIP("needs minisign (scripts/setup installs it)");
    QVERIFY(dir.isValid());
    ourKey = MinisignTool::generate(dir.path(), "ours");
    otherKey = MinisignTool::generate(dir.path(), "other");
    nextKey = MinisignTool::generate(dir.path(), "next");
    QVERIFY(!ourKey.isEmpty() && !otherKey.isEmpty() && !nextKey.isEmpty());
}

void TestCatalogueSignature::verify_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<qint64>("highestSeen");
    QTest::addColumn<int>("expected");

    // Signed once and reused by most rows, so a mistake in sign() shows up in nearly every row.
    const QByteArray good = sign(catalogue, fresh);
    // The line edits below depend on minisign's layout: 0 untrusted comment, 1 signature, 2
    // trusted comment, 3 global signature.
    QVERIFY(line(good, 0).startsWith("untrusted comment: "));
    const QStringList ours{ourKey};
    const auto good_ = int(SignatureCheck::Good);

    // A highestSeen of -1 means no serial has been remembered yet.
    QTest::newRow("good") << catalogue << good << ours << qint64(-1) << good_;
    // A remembered serial equal to the signed one (7) still passes; only a higher one, 8 in the
    // serial replay row, is refused.
    QTest::newRow("good, serial seen before equal")
        << catalogue << good << ours << qint64(7) << good_;
    // Every key in the list may sign, so a catalogue signed by the second key passes while both
    // keys are trusted.
    QTest::newRow("good, by the second of two keys (a key change)")
        << catalogue << sign(catalogue, fresh, "next") << QStringList{ourKey, nextKey} << qint64(-1)
        << good_;
    QTest::newRow("good, Windows line ends")
        << catalogue << QByteArray(good).replace("\n", "\r\n") << ours << qint64(-1) << good_;

    QByteArray changed = catalogue;
    // Offset 6 into "size='4'" is the digit, so this turns 4 into 5 and leaves the length
    // unchanged.
    changed[changed.indexOf("size='4'") + 6] = '5';
    QTest::newRow("changed byte in the catalogue")
        << changed << good << ours << qint64(-1) << int(SignatureCheck::BadSignature);
    QTest::newRow("catalogue cut short") << catalogue.left(catalogue.size() - 1) << good << ours
                                         << qint64(-1) << int(SignatureCheck::BadSignature);
    // The trusted comment is covered by the global signature, so raising the serial from 7 to 8
    // must give BadTrustedComment rather than a pass or Replayed.
    QTest::newRow("changed trusted comment")
        << catalogue << withLine(good, 2, "trusted comment: serial=8 expires=2099-01-01T00:00:00Z")
        << ours << qint64(-1) << int(SignatureCheck::BadTrustedComment);
    QTest::newRow("other key") << catalogue << sign(catalogue, fresh, "other") << ours << qint64(-1)
                               << int(SignatureCheck::UnknownKey);
    // The id names our key, the signature is another key's: the key itself must be checked.
    const QByteArray ourId = parseCatalogueKey(ourKey.toLatin1())->keyId;
    QTest::newRow("other key's signature under our key id")
        << catalogue << withKeyId(sign(catalogue, fresh, "other"), ourId) << ours << qint64(-1)
        << int(SignatureCheck::BadSignature);
    // An id that matches no trusted key, so the check stops at UnknownKey before it reaches any
    // signature bytes.
    QTest::newRow("key id changed") << catalogue << withKeyId(good, "\1\2\3\4\5\6\7\10") << ours
                                    << qint64(-1) << int(SignatureCheck::UnknownKey);
    QTest::newRow("no key trusted")
        << catalogue << good << QStringList() << qint64(-1) << int(SignatureCheck::UnknownKey);
    // With legacy set, minisign signs the file itself instead of its hash, and the check refuses
    // that form on its own as Legacy.
    QTest::newRow("legacy, not prehashed") << catalogue << sign(catalogue, fresh, "ours", true)
                                           << ours << qint64(-1) << int(SignatureCheck::Legacy);

    QTest::newRow("truncated in the signature line")
        << catalogue << good.left(good.indexOf('\n') + 40) << ours << qint64(-1)
        << int(SignatureCheck::Malformed);
    QTest::newRow("truncated: no global signature")
        << catalogue << good.left(good.lastIndexOf('\n', good.size() - 2) + 1) << ours << qint64(-1)
        << int(SignatureCheck::Malformed);
    QTest::newRow("over-long signature line")
        << catalogue << withLine(good, 1, line(good, 1) + "AAAA") << ours << qint64(-1)
        << int(SignatureCheck::Malformed);
    // Drops the "==" padding and adds four characters plus new padding, so the block decodes to
    // three bytes more than a global signature has.
    QTest::newRow("over-long global signature")
        << catalogue << withLine(good, 3, line(good, 3).chopped(2) + "AAAA==") << ours << qint64(-1)
        << int(SignatureCheck::Malformed);
    // good ends in '\n', so the appended text is a whole fifth line.
    QTest::newRow("a fifth line") << catalogue << good + "more\n"
                                  << ours << qint64(-1) << int(SignatureCheck::Malformed);
    QByteArray badBase64 = line(good, 1);
    // '*' is not in the base64 alphabet.
    badBase64[10] = '*';
    QTest::newRow("malformed base64") << catalogue << withLine(good, 1, badBase64) << ours
                                      << qint64(-1) << int(SignatureCheck::Malformed);
    QTest::newRow("no untrusted comment line")
        << catalogue << withLine(good, 0, "comment: x") << ours << qint64(-1)
        << int(SignatureCheck::Malformed);
    // The untrusted comment is not signed: only the size refuses this one.
    QTest::newRow("file over 4 KiB")
        << catalogue << withLine(good, 0, "untrusted comment: " + QByteArray(4096, 'x')) << ours
        << qint64(-1) << int(SignatureCheck::TooLarge);
    // An empty file is Malformed, not TooLarge.
    QTest::newRow("empty file") << catalogue << QByteArray() << ours << qint64(-1)
                                << int(SignatureCheck::Malformed);

    QTest::newRow("expired") << catalogue
                             << sign(catalogue, "serial=7 expires=2026-12-17T07:59:59Z") << ours
                             << qint64(-1) << int(SignatureCheck::Expired);
    // Expiry at exactly now already counts as Expired.
    QTest::newRow("expires this second")
        << catalogue << sign(catalogue, "serial=7 expires=2026-12-17T08:00:00Z") << ours
        << qint64(-1) << int(SignatureCheck::Expired);
    QTest::newRow("serial replay")
        << catalogue << good << ours << qint64(8) << int(SignatureCheck::Replayed);
    // Without expires= the verdict is NoFreshness; minisign's own timestamp in the comment does
    // not count as an expiry.
    QTest::newRow("no expiry in the trusted comment")
        << catalogue << sign(catalogue, "serial=7 timestamp:1700000000") << ours << qint64(-1)
        << int(SignatureCheck::NoFreshness);
}

void TestCatalogueSignature::verify()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, signature);
    QFETCH(QStringList, keys);
    QFETCH(qint64, highestSeen);
    QFETCH(int, expected);
    // sign() returns an empty array on failure; only the empty file row may carry an empty
    // signature, so a signing failure cannot pass quietly as Malformed.
    QVERIFY(!signature.isEmpty() || QByteArray(QTest::currentDataTag()) == "empty file");

    // parseCatalogueKeys drops entries it cannot read, so the empty list row reaches the check
    // with no keys at all.
    const SignatureVerdict verdict =
        verifyCatalogueSignature(bytes, signature, parseCatalogueKeys(keys), now, highestSeen);
    QCOMPARE(int(verdict.check), expected);
    if (verdict.check == SignatureCheck::Good) {
        // A Good verdict carries the serial and expiry read from the trusted comment, and its
        // failure text is empty.
        QCOMPARE(verdict.freshness.serial, qint64(7));
        QCOMPARE(verdict.freshness.expires, QDateTime(QDate(2099, 1, 1), QTime(0, 0), Qt::UTC));
        QVERIFY(runFailureText(RunFailure::ofSignature(verdict, highestSeen)).isEmpty());
    } else {
        const QString text = runFailureText(RunFailure::ofSignature(verdict, highestSeen));
        // Every failure text ends in the same fixed sentence.
        QVERIFY(text.endsWith("U盘没有任何改动"));
        // Expired text must name the expiry date, and Replayed text both the signed serial 7 and
        // the remembered 8.
        if (verdict.check == SignatureCheck::Expired)
            QVERIFY2(text.contains("2026-12-17") && text.contains("时钟"), qPrintable(text));
        if (verdict.check == SignatureCheck::Replayed)
            QVERIFY2(text.contains("序号 7") && text.contains("序号 8"), qPrintable(text));
    }
}

void TestCatalogueSignature::keyIdReadsAsMinisignShowsIt()
{
    // The .pub file's comment names the key id as minisign shows it everywhere.
    const QByteArray comment = readFileBytes(dir.filePath("ours.pub")).split('\n').first();
    const auto key = parseCatalogueKey(ourKey.toLatin1());
    QVERIFY(key);
    QCOMPARE(comment, "untrusted comment: minisign public key " + keyIdText(key->keyId).toLatin1());

    // The 8 id bytes are read as a little-endian number and printed in upper-case hex without
    // leading zeros: 2a followed by seven zero bytes gives 2A, and eight zero bytes give 0.
    QCOMPARE(keyIdText(QByteArray::fromHex("2a00000000000000")), QString("2A"));
    QCOMPARE(keyIdText(QByteArray(8, '\0')), QString("0"));

    // A key one character short, one character long, or with a changed first character is refused,
    // so both the length and the leading bytes are checked.
    QVERIFY(!parseCatalogueKey(ourKey.toLatin1().chopped(1)));
    QVERIFY(!parseCatalogueKey(ourKey.toLatin1() + "A"));
    QVERIFY(!parseCatalogueKey("x" + ourKey.toLatin1().mid(1)));
    // Entries that do not parse, the empty one included, are dropped, so 2 of the 4 entries
    // remain.
    QCOMPARE(parseCatalogueKeys({"not a key", ourKey, "", otherKey}).size(), 2);
}

void TestCatalogueSignature::freshness_data()
{
    QTest::addColumn<QByteArray>("comment");
    // Rows where parseFreshness must refuse the comment carry -1.
    QTest::addColumn<qint64>("serial"); // -1: refused

    QTest::newRow("both") << QByteArray("serial=12 expires=2030-06-01T12:00:00Z") << qint64(12);
    // Words are split on spaces or tabs, and unknown words before and after are ignored.
    QTest::newRow("other words around")
        << QByteArray("timestamp:1 serial=3\texpires=2030-06-01T12:00:00Z file:index.xml")
        << qint64(3);
    QTest::newRow("no serial") << QByteArray("expires=2030-06-01T12:00:00Z") << qint64(-1);
    // A second serial is refused rather than picking either value.
    QTest::newRow("serial twice") << QByteArray("serial=3 serial=9 expires=2030-06-01T12:00:00Z")
                                  << qint64(-1);
    QTest::newRow("negative serial")
        << QByteArray("serial=-3 expires=2030-06-01T12:00:00Z") << qint64(-1);
    // The value does not fit in a qint64, so it is refused instead of wrapping.
    QTest::newRow("serial too large")
        << QByteArray("serial=9999999999999999999 expires=2030-06-01T12:00:00Z") << qint64(-1);
    // An expiry must be a real calendar day in UTC written with Z; February 30 and a +08:00 offset
    // are both refused.
    QTest::newRow("no such day") << QByteArray("serial=3 expires=2030-02-30T12:00:00Z")
                                 << qint64(-1);
    QTest::newRow("local time") << QByteArray("serial=3 expires=2030-06-01T12:00:00+08:00")
                                << qint64(-1);
}

void TestCatalogueSignature::freshness()
{
    QFETCH(QByteArray, comment);
    QFETCH(qint64, serial);
    const auto parsed = parseFreshness(comment);
    // parseFreshness returns an empty value when it refuses, which these rows compare as -1.
    QCOMPARE(parsed ? parsed->serial : qint64(-1), serial);
    if (parsed)
        QCOMPARE(parsed->expires, QDateTime(QDate(2030, 6, 1), QTime(12, 0), Qt::UTC));
}

void TestCatalogueSignature::serialMemoryKeepsTheHighest()
{
    const QString file = dir.filePath("settings.ini");
    // With no settings file yet, highest() gives -1, the same value verify uses for nothing seen.
    QCOMPARE(CatalogueSerialMemory(file).highest(), qint64(-1));
    // Each instance is a temporary, so the value reaches the next one only through the file;
    // remembering 5 after 12 must not lower it.
    CatalogueSerialMemory(file).remember(12);
    CatalogueSerialMemory(file).remember(5);
    QCOMPARE(CatalogueSerialMemory(file).highest(), qint64(12));
}

QTEST_GUILESS_MAIN(TestCatalogueSignature)
#include "tst_cataloguesignature.moc"
