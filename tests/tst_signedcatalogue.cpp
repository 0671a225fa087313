#include "cataloguesignature.h"
#include "cataloguetrust.h"
#include "dwthread.h"
#include "loopbackserver.h"
#include "minisigntool.h"
#include "runfailure.h"
#include "scratchtree.h"
#include "testfiles.h"
#include "wizarddriver.h"
#include "workerharness.h"

#include <QApplication>
#include <QProcess>
#include <QtTest>

// The whole wizard of a build with keys against the local nginx: the maker's tools sign a
// server tree, a signed catalogue makes the stick, and any catalogue whose signature does not
// hold ends the run with its text before anything on the stick changes. The keyed worker comes
// from the worker's own API (its catalogueTrust), not from a second build.
class TestSignedCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void signedCatalogueMakesTheStick();
    void refusedCatalogueLeavesTheStickAlone_data();
    void refusedCatalogueLeavesTheStickAlone();
    void fileWithoutChecksumIsRefused();
    void interruptedCatalogueStillVerifies_data();
    void interruptedCatalogueStillVerifies();

private:
    // A tree with one entry of two files (their checksums written by add-checksums, unless
    // not), signed with serial by the key `name` through sign-catalogue.
    void layOut(const ScratchTree &tree, bool withChecksums = true);
    bool signTree(const ScratchTree &tree, const QString &key, int serial);
    // Runs the wizard with our key on the tree and waits for the result box.
    void run(WizardDriver &w, const ScratchTree &tree, bool chooseEntry);

    QTemporaryDir keys;
    QString ourKey;
    QString otherKey;
    QString settingsFile;
};

namespace {
int runTool(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start("python3", QStringList{KABRINO_SOURCE_DIR "/update-server/" + tool} + arguments);
    if (!process.waitForFinished(30000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

const QByteArray oldCatalogue = "<r>the stick's old catalogue</r>\n";
const QByteArray keptFile = "the user's own file\n";
} // namespace

void TestSignedCatalogue::initTestCase()
{
    if (!ScratchTree::available())
        QSKIP("needs the local nginx that scripts/test starts");
    if (!MinisignTool::available())
        QSKIP("needs minisign (scripts/setup installs it)");
    ourKey = MinisignTool::generate(keys.path(), "ours");
    QVERIFY(!ourKey.isEmpty());
    otherKey = MinisignTool::generate(keys.path(), "other");
    QVERIFY(!otherKey.isEmpty());
    settingsFile = keys.filePath("settings.ini");
}

void TestSignedCatalogue::layOut(const ScratchTree &tree, bool withChecksums)
{
    tree.write("index.xml", "<?xml version='1.0' encoding='UTF-8'?>\n<r><os id='s'>"
                            "<description>signed</description><file>kernel.bin</file>"
                            "<version id='v'><customization id='c'><title>t</title>"
                            "<machine id='m'><file>rootfs.img</file></machine>"
                            "</customization></version></os></r>\n");
    tree.write("s/kernel.bin", "kernel bytes\n");
    tree.write("s/v/c/m/rootfs.img", QByteArray(100000, 'r'));
    if (withChecksums)
        QCOMPARE(runTool("add-checksums", {tree.path()}), 0);
}

bool TestSignedCatalogue::signTree(const ScratchTree &tree, const QString &key, int serial)
{
    return runTool("sign-catalogue", {tree.path(), "--key", keys.filePath(key + ".key"), "--serial",
                                      QString::number(serial), "--days", "30"}) == 0;
}

void TestSignedCatalogue::run(WizardDriver &w, const ScratchTree &tree, bool chooseEntry)
{
    w.dialog.dwThread->catalogueTrust.keys = QStringList{ourKey};
    w.dialog.dwThread->catalogueTrust.settingsFile = settingsFile;
    const bool selection = w.startAndWaitForSelection(tree.url());
    QCOMPARE(selection, chooseEntry);
    if (chooseEntry) {
        QVERIFY(w.choose("m", "s", "v", "c"));
        w.confirm();
    }
    QVERIFY(w.waitForResult());
}

void TestSignedCatalogue::signedCatalogueMakesTheStick()
{
    QFile::remove(settingsFile);
    ScratchTree tree;
    layOut(tree);
    QVERIFY(signTree(tree, "ours", 41));
    // The tool refuses to go back below the serial it signed before.
    QVERIFY(!signTree(tree, "ours", 40));

    WizardDriver w;
    QVERIFY(writeFileBytes(w.target.filePath("index.xml"), oldCatalogue));
    run(w, tree, true);
    QCOMPARE(w.resultBox(), QString("成功|制作成功"));
    QCOMPARE(w.targetEntries(), QStringList({"index.xml", "kernel.bin", "rootfs.img"}));
    QCOMPARE(readFileBytes(w.target.filePath("index.xml")), readFileBytes(tree.path("index.xml")));
    QCOMPARE(readFileBytes(w.target.filePath("rootfs.img")),
             readFileBytes(tree.path("s/v/c/m/rootfs.img")));
    QCOMPARE(CatalogueSerialMemory(settingsFile).highest(), qint64(41));
}

void TestSignedCatalogue::refusedCatalogueLeavesTheStickAlone_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("text");

    SignatureVerdict verdict;
    verdict.keyId = parseCatalogueKey(otherKey.toLatin1())->keyId; // for the other key's text
    const auto textOf = [&verdict](SignatureCheck check) {
        verdict.check = check;
        verdict.freshness.serial = 5;
        return runFailureText(RunFailure::ofSignature(verdict, 10));
    };
    RunFailure unsignedCatalogue = RunFailure::of(RunFailure::What::SignatureRequest);
    unsignedCatalogue.request.kind = HttpFailure::Status;
    unsignedCatalogue.request.status = 404;
    QTest::newRow("unsigned") << "unsigned" << runFailureText(unsignedCatalogue);
    QTest::newRow("catalogue changed after signing")
        << "tampered" << textOf(SignatureCheck::BadSignature);
    QTest::newRow("signed by another key") << "other key" << textOf(SignatureCheck::UnknownKey);
    QTest::newRow("older serial than one seen before")
        << "replay" << textOf(SignatureCheck::Replayed);
    QTest::newRow("expired") << "expired" << QString("已于 2020-01-01 00:00:00（UTC）过期");
    QTest::newRow("signature file over 4 KiB") << "huge" << textOf(SignatureCheck::TooLarge);
}

void TestSignedCatalogue::refusedCatalogueLeavesTheStickAlone()
{
    QFETCH(QString, fault);
    QFETCH(QString, text);
    QFile::remove(settingsFile);
    ScratchTree tree;
    layOut(tree);
    if (fault == "tampered") {
        QVERIFY(signTree(tree, "ours", 1));
        // A file's record changed on the way, as an attacker on the path would change it.
        QByteArray xml = readFileBytes(tree.path("index.xml"));
        xml.replace("size=\"100000\"", "size=\"100001\"");
        tree.write("index.xml", xml);
    } else if (fault == "other key") {
        QVERIFY(signTree(tree, "other", 1));
    } else if (fault == "replay") {
        QVERIFY(signTree(tree, "ours", 5));
        CatalogueSerialMemory(settingsFile).remember(10);
    } else if (fault == "expired") {
        QVERIFY(MinisignTool::sign(keys.filePath("ours.key"), tree.path("index.xml"),
                                   tree.path("index.xml.minisig"),
                                   "serial=1 expires=2020-01-01T00:00:00Z"));
    } else if (fault == "huge") {
        QVERIFY(signTree(tree, "ours", 1));
        tree.write("index.xml.minisig", "untrusted comment: " + QByteArray(8192, 'x') + "\n" +
                                            readFileBytes(tree.path("index.xml.minisig")));
    }
    const qint64 serialBefore = CatalogueSerialMemory(settingsFile).highest();

    WizardDriver w;
    QVERIFY(writeFileBytes(w.target.filePath("index.xml"), oldCatalogue));
    QVERIFY(writeFileBytes(w.target.filePath("keep.txt"), keptFile));
    run(w, tree, false);
    QVERIFY2(w.resultBox().startsWith("错误|") && w.resultBox().contains(text),
             qPrintable(w.resultBox()));
    // The sentence ends saying so; a failed request's line under it says where it asked.
    QVERIFY(w.resultBox().section(u'\n', 0, 0).endsWith("U盘没有任何改动"));
    // Nothing on the stick changed: no new file, no temporary, the old catalogue as it was.
    QCOMPARE(w.targetEntries(), QStringList({"index.xml", "keep.txt"}));
    QCOMPARE(readFileBytes(w.target.filePath("index.xml")), oldCatalogue);
    QCOMPARE(readFileBytes(w.target.filePath("keep.txt")), keptFile);
    QCOMPARE(CatalogueSerialMemory(settingsFile).highest(), serialBefore);
}

void TestSignedCatalogue::fileWithoutChecksumIsRefused()
{
    QFile::remove(settingsFile);
    ScratchTree tree;
    layOut(tree, false);
    // Signed all the same (sign-catalogue would refuse it), yet its files are not covered.
    QVERIFY(MinisignTool::sign(keys.filePath("ours.key"), tree.path("index.xml"),
                               tree.path("index.xml.minisig"),
                               "serial=1 expires=2099-01-01T00:00:00Z"));
    QVERIFY(!signTree(tree, "ours", 2));

    WizardDriver w;
    run(w, tree, true);
    QVERIFY2(w.resultBox().contains("签名保护不到它，无法制作U盘：kernel.bin"),
             qPrintable(w.resultBox()));
    // Nothing of the entry was fetched.
    QCOMPARE(w.targetEntries(), QStringList({"index.xml"}));
}

void TestSignedCatalogue::interruptedCatalogueStillVerifies_data()
{
    QTest::addColumn<bool>("resumed");
    QTest::newRow("rest fetched with a range") << true;
    QTest::newRow("fetched again from the start") << false;
}

void TestSignedCatalogue::interruptedCatalogueStillVerifies()
{
    // The signature's hash is taken as the bytes arrive: a transfer broken off half way and
    // continued, or started again, must hash exactly the catalogue once.
    QFETCH(bool, resumed);
    const QByteArray body = "<r><os id='s'/></r>\n<!--" + QByteArray(1 << 20, '-') + "-->\n";
    const QString file = keys.filePath("interrupted.xml");
    QVERIFY(writeFileBytes(file, body));
    QVERIFY(MinisignTool::sign(keys.filePath("ours.key"), file, file + ".minisig",
                               "serial=1 expires=2099-01-01T00:00:00Z"));

    LoopbackServer server;
    LoopbackServer::Response cut;
    cut.body = body;
    cut.delivery = LoopbackServer::Delivery::CutShort;
    cut.cutAt = body.size() / 2;
    cut.ranges = resumed;
    if (resumed)
        cut.headers << qMakePair(QByteArray("ETag"), QByteArray("\"v1\""));
    LoopbackServer::Response rest = cut;
    rest.delivery = LoopbackServer::Delivery::Whole;
    server.setResponses("/srv/index.xml", {cut, rest});
    server.setFile("/srv/index.xml.minisig", readFileBytes(file + ".minisig"));

    QFile::remove(settingsFile);
    WorkerHarness h;
    h.worker.catalogueTrust.keys = QStringList{ourKey};
    h.worker.catalogueTrust.settingsFile = settingsFile;
    h.start(server.baseUrl("/srv"));
    QVERIFY(h.waitForSelectionOrEnd());
    QVERIFY2(h.sawEvent("analyzeFinished"), qPrintable(h.worker.errorString));
    QCOMPARE(readFileBytes(h.targetFile("index.xml")), body);
    const QByteArray retry = server.requests().value(1);
    QCOMPARE(retry.contains("\r\nRange: bytes=" + QByteArray::number(body.size() / 2) + "-\r\n"),
             resumed);
    h.worker.cancel(QString());
}

QTEST_MAIN(TestSignedCatalogue)
#include "tst_signedcatalogue.moc"
