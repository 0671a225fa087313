#include "deferredclose.h"
#include "dwthread.h"
#include "flipstick.h"
#include "mount.h"
#include "posixstat.h"
#include "readback.h"
#include "stickfile.h"
#include "stickfolder.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 MiB = 1024 * 1024;

QByteArray sha256Of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Appends bytes in pieces of the given size; false as soon as the file refuses one.
bool appendInPieces(StickFile &file, const QByteArray &bytes, qint64 piece)
{
    for (qint64 at = 0; at < bytes.size(); at += piece) {
        if (!file.append(bytes.constData() + at, qMin(piece, bytes.size() - at)))
            return false;
    }
    return true;
}

// Writes bytes through a StickFile and commits them; the SHA-256 it computed, empty on failure.
QByteArray writeThroughStickFile(const QString &path, const QByteArray &bytes)
{
    StickFile file(path);
    if (!file.open() || !appendInPieces(file, bytes, 256 * 1024) || !file.commit())
        return QByteArray();
    return file.sha256();
}
} // namespace

class TestStickFile : public QObject
{
    Q_OBJECT

private slots:
    void commit_leavesBodyUnderName_data();
    void commit_leavesBodyUnderName();
    void discard_keepsWhatWasThere_data();
    void discard_keepsWhatWasThere();
    void pacing_boundsWhatIsNotOnTheStick_data();
    void pacing_boundsWhatIsNotOnTheStick();
    void pacing_figureFollowsTheStickBetweenAppends();
    void cancel_endsTheFileAsCancelled_data();
    void cancel_endsTheFileAsCancelled();
    void fullStick_isAWriteFailure();
    void readBack_comparesWithTheHash();
    void readBack_readsTheStickNotTheCache();
    void commit_holdsTheFileItWrote();
    void commitGroup_namesOnlyWholeFiles_data();
    void commitGroup_namesOnlyWholeFiles();
    void longestNames_areWritable_data();
    void longestNames_areWritable();
    void nameSwappedForALink_nothingOutsideIsWritten();
    void backgroundClose_failureIsReportedOnce();
};

void TestStickFile::commit_leavesBodyUnderName_data()
{
    QTest::addColumn<QString>("before"); // what is at the name before: none, file, link, dangling
    QTest::addColumn<qint64>("size");

    QTest::addRow("new file") << "none" << qint64(1000);
    QTest::addRow("empty file") << "none" << qint64(0);
    QTest::addRow("replaces a file") << "file" << qint64(1000);
    // Longer than a few write-back steps and not a whole number of them: paced body and rest.
    QTest::addRow("paced body") << "file" << 3 * StickFile::writeBackStep + 12345;
    QTest::addRow("replaces a link, not its target") << "link" << qint64(1000);
    QTest::addRow("replaces a dangling link") << "dangling" << qint64(1000);
}

void TestStickFile::commit_leavesBodyUnderName()
{
    QFETCH(QString, before);
    QFETCH(qint64, size);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("system.img");
    const QString elsewhere = dir.filePath("elsewhere.img");
    const QByteArray old("what was there before");
    if (before == "file")
        QVERIFY(writeFileBytes(target, old));
    if (before == "link" || before == "dangling")
        QVERIFY(QFile::link(elsewhere, target));
    if (before == "link")
        QVERIFY(writeFileBytes(elsewhere, old));

    const QByteArray body = randomBytes(size);
    StickFile file(target);
    QVERIFY(file.open());
    // A first attempt that the server then sends again from its start.
    QVERIFY(file.append("a first attempt", 15));
    QVERIFY(file.restart());
    QCOMPARE(file.size(), 0);
    QVERIFY(appendInPieces(file, body, 1 * MiB + 7));
    QCOMPARE(file.size(), size);
    QVERIFY(file.commit());

    QCOMPARE(file.bytesOnStick(), size);
    QCOMPARE(file.sha256(), sha256Of(body));
    QVERIFY(!QFileInfo(target).isSymLink());
    QVERIFY(readFileBytes(target) == body);
    QStringList expected{"system.img"};
    if (before == "link") {
        QCOMPARE(readFileBytes(elsewhere), old);
        expected.prepend("elsewhere.img");
    }
    QCOMPARE(folderEntries(dir.path()), expected);
}

void TestStickFile::discard_keepsWhatWasThere_data()
{
    QTest::addColumn<QString>("before");
    QTest::addRow("nothing") << "none";
    QTest::addRow("a file") << "file";
    QTest::addRow("a link") << "link";
}

void TestStickFile::discard_keepsWhatWasThere()
{
    QFETCH(QString, before);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("system.img");
    const QByteArray old("what was there before");
    if (before == "file")
        QVERIFY(writeFileBytes(target, old));
    if (before == "link") {
        QVERIFY(writeFileBytes(dir.filePath("elsewhere.img"), old));
        QVERIFY(QFile::link(dir.filePath("elsewhere.img"), target));
    }
    const QStringList entries = folderEntries(dir.path());

    StickFile file(target);
    QVERIFY(file.open());
    QVERIFY(appendInPieces(file, randomBytes(2 * MiB), 64 * 1024));
    file.discard();

    // The temporary is gone at once, and nothing more is taken.
    QCOMPARE(folderEntries(dir.path()), entries);
    QVERIFY(!file.append("x", 1));
    QVERIFY(!file.commit());
    QCOMPARE(folderEntries(dir.path()), entries);
    if (before != "none")
        QCOMPARE(readFileBytes(target), old);
    QCOMPARE(QFileInfo(target).isSymLink(), before == "link");
}

void TestStickFile::pacing_boundsWhatIsNotOnTheStick_data()
{
    QTest::addColumn<qint64>("piece");
    QTest::addRow("1 MiB pieces") << 1 * MiB;
    QTest::addRow("uneven pieces") << 3 * MiB / 2 + 1;
    QTest::addRow("one piece of many steps") << 5 * StickFile::writeBackStep;
}

void TestStickFile::pacing_boundsWhatIsNotOnTheStick()
{
    QFETCH(qint64, piece);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray body = randomBytes(5 * StickFile::writeBackStep + 3 * MiB);
    StickFile file(dir.filePath("system.img"));
    QVERIFY(file.open());

    // Twice: a restart must start the pacing over with the new body.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            QVERIFY(file.restart());
            QCOMPARE(file.bytesOnStick(), 0);
        }
        for (qint64 at = 0; at < body.size(); at += piece) {
            QVERIFY(file.append(body.constData() + at, qMin(piece, body.size() - at)));
            const qint64 pending = file.size() - file.bytesOnStick();
            QVERIFY2(pending >= 0 && pending < StickFile::maxPendingBytes,
                     qPrintable(QStringLiteral("%1 of %2 bytes not on the stick")
                                    .arg(pending)
                                    .arg(file.size())));
        }
    }
    QVERIFY(file.commit());
    QCOMPARE(file.bytesOnStick(), body.size());
    QCOMPARE(file.sha256(), sha256Of(body));
    QVERIFY(readFileBytes(dir.filePath("system.img")) == body);
}

void TestStickFile::pacing_figureFollowsTheStickBetweenAppends()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray body = randomBytes(StickFile::writeBackStep + MiB);
    StickFile file(dir.filePath("system.img"));
    QVERIFY(file.open());
    QVERIFY(file.append(body.constData(), body.size()));
    // No append follows, as when the network pauses: the step handed over reaches the stick
    // and the figure shows it all the same.
    QTRY_COMPARE_WITH_TIMEOUT(file.bytesOnStick(), StickFile::writeBackStep, 60000);
    QVERIFY(file.commit());
    QCOMPARE(file.bytesOnStick(), body.size());
}

void TestStickFile::cancel_endsTheFileAsCancelled_data()
{
    QTest::addColumn<bool>("duringCommit");
    QTest::addRow("while appending") << false;
    QTest::addRow("while committing") << true;
}

void TestStickFile::cancel_endsTheFileAsCancelled()
{
    QFETCH(bool, duringCommit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("system.img");
    CancelToken cancel;
    StickFile file(target);
    file.setCancelToken(&cancel);
    QVERIFY(file.open());

    if (duringCommit) {
        // Less than one step: nothing was waited for before the commit.
        QVERIFY(appendInPieces(file, randomBytes(3 * MiB), MiB));
        cancel.cancel();
        QVERIFY(!file.commit());
    } else {
        cancel.cancel();
        // Appends that only fill the page cache go on; the first that hands data to the stick
        // ends the file, at the latest one step in.
        const QByteArray piece = randomBytes(MiB);
        qint64 accepted = 0;
        while (accepted < 2 * StickFile::maxPendingBytes && file.append(piece.constData(), MiB))
            accepted += MiB;
        QVERIFY2(accepted < StickFile::writeBackStep, qPrintable(QString::number(accepted)));
        QVERIFY(!file.commit());
    }
    QCOMPARE(file.failure(), StickFile::Failure::Cancelled);
    QVERIFY(!file.append("x", 1));
    QCOMPARE(folderEntries(dir.path()), QStringList());
}

void TestStickFile::fullStick_isAWriteFailure()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs as the full stick needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Mount stick(dir.path(), {QStringLiteral("umount"), dir.path()});
    const QString failure =
        stick.mount(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m", "tmpfs", dir.path()});
    if (!failure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") + failure));

    CancelToken cancel;
    StickFile file(dir.filePath("system.img"));
    file.setCancelToken(&cancel);
    QVERIFY(file.open());
    QVERIFY(!appendInPieces(file, randomBytes(4 * MiB), 256 * 1024));
    QCOMPARE(file.failure(), StickFile::Failure::Write);
    QVERIFY(!file.commit());
    QCOMPARE(folderEntries(dir.path()), QStringList());
}

void TestStickFile::readBack_comparesWithTheHash()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Several pieces of the read and a partial last one.
    const QByteArray body = randomBytes(5 * MiB + 100);
    const QString path = dir.filePath("system.img");
    const QByteArray hash = writeThroughStickFile(path, body);
    QCOMPARE(hash, sha256Of(body));

    qint64 lastDone = 0;
    bool steady = true;
    const auto watch = [&](qint64 done, qint64 total) {
        steady = steady && done > lastDone && done <= total && total == body.size();
        lastDone = done;
    };
    QCOMPARE(readBack(path, hash, watch), ReadBackResult::Match);
    QVERIFY(steady);
    QCOMPARE(lastDone, body.size());

    QByteArray other = hash;
    other[0] = char(other[0] ^ 1);
    ReadBackDetail detail;
    QCOMPARE(readBack(path, other, {}, nullptr, &detail), ReadBackResult::Mismatch);
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(detail.identity == identityOf(info)); // which file was read
    // Why a file could not be read goes with the result.
    QCOMPARE(readBack(dir.filePath("missing.img"), hash, {}, nullptr, &detail),
             ReadBackResult::Unreadable);
    QCOMPARE(detail.error, ENOENT);
    QVERIFY(!detail.identity.known);
    QCOMPARE(readBack(dir.path(), hash, {}, nullptr, &detail), ReadBackResult::Unreadable);
    QCOMPARE(detail.error, EISDIR);

    int calls = 0;
    CancelToken stop;
    const auto stopAtFirst = [&](qint64, qint64) {
        ++calls;
        stop.cancel();
    };
    QCOMPARE(readBack(path, hash, stopAtFirst, &stop), ReadBackResult::Cancelled);
    QCOMPARE(calls, 1);
}

void TestStickFile::readBack_readsTheStickNotTheCache()
{
#ifndef KABRINO_FLIPFS
    QSKIP("built without libfuse3 (libfuse3-dev): no stick that changes bytes to test against");
#else
    // The byte that changes lies in the second piece of the read-back.
    FlipStick stick;
    const QString failure =
        stick.mount(QStringLiteral(KABRINO_FLIPFS), QStringLiteral("bad.img"), 3 * MiB + 5);
    if (!failure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("FUSE cannot be mounted here: ") + failure));
    const QString point = stick.path();

    const QByteArray body = randomBytes(5 * MiB);
    const QByteArray badHash = writeThroughStickFile(point + "/bad.img", body);
    const QByteArray goodHash = writeThroughStickFile(point + "/good.img", body);
    QCOMPARE(badHash, sha256Of(body));
    QCOMPARE(goodHash, badHash);

    // The stick stored the right bytes; only what it gives back is wrong. The pages written a
    // moment ago still hold the right ones, so a read-back served from memory would match.
    QVERIFY(readFileBytes(stick.backingPath() + "/bad.img") == body);
    QCOMPARE(readBack(point + "/bad.img", badHash), ReadBackResult::Mismatch);
    QCOMPARE(readBack(point + "/good.img", goodHash), ReadBackResult::Match);
#endif
}

// The hold a commit keeps tells the file written from any file put under its name since.
void TestStickFile::commit_holdsTheFileItWrote()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("a.img");
    StickFile file(path);
    QVERIFY(file.open());
    QVERIFY(!file.committedFile());
    QVERIFY(file.append("ours", 4));
    QVERIFY(file.commit());
    const std::shared_ptr<const CommittedFile> committed = file.committedFile();
    QVERIFY(committed);
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(committed->identity() == identityOf(info));

    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(folder >= 0);
    QVERIFY(committed->isUnder(folder, "a.img"));
    QVERIFY(!committed->isUnder(folder, "b.img"));
    // Removed and written anew under the name: another file. The hold keeps the removed one's
    // inode, so the new file cannot take over its number.
    QVERIFY(QFile::remove(path));
    QVERIFY(writeFileBytes(path, "theirs"));
    QVERIFY(!committed->isUnder(folder, "a.img"));
    // A link to the file is not the file.
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::link(dir.filePath("elsewhere"), path));
    QVERIFY(!committed->isUnder(folder, "a.img"));
    ::close(folder);
}

void TestStickFile::commitGroup_namesOnlyWholeFiles_data()
{
    // The index of the file whose name cannot take it (a folder of the same name is there), or
    // -1: the group fails at that rename, after every file's data was synced.
    QTest::addColumn<int>("blocked");
    QTest::addRow("all committed") << -1;
    QTest::addRow("first rename refused") << 0;
    QTest::addRow("rename in the middle refused") << 3;
    QTest::addRow("last rename refused") << 5;
}

void TestStickFile::commitGroup_namesOnlyWholeFiles()
{
    QFETCH(int, blocked);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StickFolder folder(dir.path());
    constexpr int count = 6;
    std::vector<std::unique_ptr<StickFile>> files;
    std::vector<StickFile *> group;
    QList<QByteArray> bodies;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        // Every other file replaces an old one, which must stay until its new one is whole.
        if (i % 2 && i != blocked)
            QVERIFY(writeFileBytes(dir.filePath(name), "old"));
        if (i == blocked)
            QVERIFY(QDir(dir.path()).mkpath(name + "/inside"));
        bodies << QByteArray(32 * 1024 + i, char('a' + i));
        files.push_back(std::make_unique<StickFile>(folder, name));
        QVERIFY(files.back()->open());
        QVERIFY(appendInPieces(*files.back(), bodies.last(), 16 * 1024));
        QVERIFY(files.back()->finishWriting());
        group.push_back(files.back().get());
    }

    QCOMPARE(StickFile::commitGroup(group), blocked);
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("f%1.bin").arg(i));
        StickFile &file = *files[std::size_t(i)];
        if (blocked >= 0 && i >= blocked) {
            // Not committed: the old file (or the folder in the way) is what the name holds.
            if (i == blocked)
                QCOMPARE(file.failure(), StickFile::Failure::Write);
            QVERIFY(!file.committedFile());
            if (i != blocked && i % 2)
                QCOMPARE(readFileBytes(path), QByteArray("old"));
            if (i != blocked && !(i % 2))
                QVERIFY(!QFile::exists(path));
            continue;
        }
        // Committed: the whole body under its name, held, with the stamp of the file now.
        QCOMPARE(readFileBytes(path), bodies[i]);
        QVERIFY(file.committedFile());
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(file.committedFile()->identity() == identityOf(info));
        QVERIFY(file.committedStamp() == stampOf(info));
        QCOMPARE(file.bytesAcknowledged(), bodies[i].size());
    }
    // What was not committed is discarded with its file: no temporary stays beside the names.
    files.clear();
    QVERIFY(waitForBackgroundCloses() == 0);
    for (const QString &name : folderEntries(dir.path()))
        QVERIFY2(!name.startsWith(StickFile::temporaryPrefix), qPrintable(name));
}

void TestStickFile::longestNames_areWritable_data()
{
    QTest::addColumn<QString>("name");
    // Every length the name check lets through, up to the most a file system holds, in ASCII
    // and in three-byte characters. (Where the system has unnamed temporaries, as here, a
    // temporary named after the file never shows; on FAT it does: tst_realstick.)
    for (int bytes : {249, 250, 254, 255})
        QTest::addRow("%d ASCII bytes", bytes) << QString(bytes - 4, 'n') + ".img";
    QTest::addRow("255 bytes of Chinese") << QString(85, QChar(0x4e2d));
}

void TestStickFile::longestNames_areWritable()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray body = randomBytes(100000);
    const QByteArray hash = writeThroughStickFile(dir.filePath(name), body);
    QCOMPARE(hash, sha256Of(body));
    QCOMPARE(folderEntries(dir.path()), QStringList{name});
    QCOMPARE(readBack(dir.filePath(name), hash), ReadBackResult::Match);
}

void TestStickFile::nameSwappedForALink_nothingOutsideIsWritten()
{
    // Another process turns the names of the stick's files into links to a file outside the
    // folder and back, as fast as it can, while files are written, read back and boot.cfg is
    // rewritten. Whatever the interleaving, the file outside stays as it was.
    QTemporaryDir stick;
    QTemporaryDir outside;
    QVERIFY(stick.isValid() && outside.isValid());
    const QByteArray precious = "#kernel (fat)/vmlinuz\n#args mach=m quiet\nargs mach=n\n";
    const QString victim = outside.filePath("victim");
    QVERIFY(writeFileBytes(victim, precious));

    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        const QByteArray folder = QFile::encodeName(stick.path());
        const QByteArray target = QFile::encodeName(victim);
        for (unsigned round = 0; !stop.load(); ++round) {
            for (const char *name : {"/x.img", "/boot.cfg"}) {
                const QByteArray path = folder + name;
                const QByteArray link = folder + "/flip-link";
                const QByteArray file = folder + "/flip-file";
                if (round % 2 == 0) {
                    ::symlink(target.constData(), link.constData());
                    ::rename(link.constData(), path.constData());
                } else {
                    writeFileBytes(QFile::decodeName(file), precious);
                    ::rename(file.constData(), path.constData());
                }
            }
        }
    });
    const QByteArray body = randomBytes(64 * 1024);
    for (int run = 0; run < 300; ++run) {
        const QByteArray hash = writeThroughStickFile(stick.filePath("x.img"), body);
        if (!hash.isEmpty())
            readBack(stick.filePath("x.img"), hash);
        DWThread worker; // the rewrite step on its own, as the end of a run reaches it
        worker.targetPath = stick.path();
        worker.downloadedFiles = QStringList{"boot.cfg"};
        worker.machine = "m";
        worker.fsType = "fat";
        worker.rewriteBootConfig();
    }
    stop.store(true);
    flipper.join();
    QCOMPARE(readFileBytes(victim), precious);
    QCOMPARE(folderEntries(outside.path()), QStringList{"victim"});
}

// A file system may write on close what its sync did not; a close that fails there must reach
// the run instead of vanishing on the closing thread.
void TestStickFile::backgroundClose_failureIsReportedOnce()
{
    QCOMPARE(waitForBackgroundCloses(), 0);
    closeInBackground(-1); // refused with EBADF, touching nothing
    QCOMPARE(waitForBackgroundCloses(), EBADF);
    QCOMPARE(waitForBackgroundCloses(), 0);
}

QTEST_GUILESS_MAIN(TestStickFile)
#include "tst_stickfile.moc"
