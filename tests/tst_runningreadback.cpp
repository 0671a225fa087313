#include "flipstick.h"
#include "readbackplan.h"
#include "runningreadback.h"
#include "stickfile.h"
#include "stickfolder.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 MiB = 1024 * 1024;

bool appendAll(StickFile &file, const QByteArray &bytes, qint64 from, qint64 to)
{
    for (qint64 at = from; at < to; at += 256 * 1024) {
        if (!file.append(bytes.constData() + at, qMin<qint64>(256 * 1024, to - at)))
            return false;
    }
    return true;
}

// Changes one byte of the file at path, in place, as a stick that gives back other bytes does.
bool changeByte(const QString &path, qint64 offset)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    char byte = 0;
    bool done = ::pread(fd, &byte, 1, offset) == 1;
    byte = char(byte ^ 1);
    done = done && ::pwrite(fd, &byte, 1, offset) == 1 && ::fdatasync(fd) == 0;
    ::close(fd);
    return done;
}

// The one temporary of a stick file in folder.
QString temporaryIn(const QString &folder)
{
    const QStringList names =
        QDir(folder).entryList({QStringLiteral(".kabrino-*")}, QDir::Files | QDir::Hidden);
    return names.size() == 1 ? folder + QLatin1Char('/') + names.first() : QString();
}
} // namespace

class TestRunningReadBack : public QObject
{
    Q_OBJECT
private slots:
    void readableEnd_data();
    void readableEnd();
    void stickWaitsOnNetwork_data();
    void stickWaitsOnNetwork();
    void nextPieceLength();
    void tailReadLength();
    void proof_data();
    void proof();
    void restartedBody_isReadAnew();
    void restarts_neverCountBytesTwice();
    void fileCutAfterItWasReadWhole_doesNotMatch();
    void groupOfSmallFiles_eachReadThroughItsOwnDescriptor_data();
    void groupOfSmallFiles_eachReadThroughItsOwnDescriptor();
    void fuseStick_isReadOnlyAtTheEnd();
    void earlyReadError_isReadAgainAtTheEnd();
};

void TestRunningReadBack::readableEnd_data()
{
    QTest::addColumn<qint64>("acknowledged");
    QTest::addColumn<qint64>("stick");  // acknowledged on the whole stick
    QTest::addColumn<qint64>("before"); // the stick's, when the file started
    QTest::addColumn<qint64>("margin");
    QTest::addColumn<qint64>("end");
    const qint64 margin = readbackplan::cacheMarginBytes;
    QTest::newRow("less than the margin acknowledged")
        << 20 * MiB << 20 * MiB << 0LL << margin << 0LL;
    QTest::newRow("the margin behind the writer")
        << 50 * MiB << 50 * MiB << 0LL << margin << 18 * MiB;
    QTest::newRow("earlier files count for nothing")
        << 50 * MiB << 150 * MiB << 100 * MiB << margin << 18 * MiB;
    QTest::newRow("later files push a finished one out")
        << 10 * MiB << 60 * MiB << 0LL << margin << 10 * MiB;
    QTest::newRow("never past what is acknowledged")
        << 10 * MiB << 10 * MiB + margin + 4096 << 0LL << margin << 10 * MiB;
    QTest::newRow("whole blocks behind the writer")
        << 50 * MiB + 123 << 50 * MiB + 123 << 0LL << margin << 18 * MiB;
    QTest::newRow("the end of a file once nothing is written")
        << 10 * MiB + 123 << 10 * MiB + 123 << 0LL << 0LL << 10 * MiB + 123;
}

void TestRunningReadBack::readableEnd()
{
    QFETCH(qint64, acknowledged);
    QFETCH(qint64, stick);
    QFETCH(qint64, before);
    QFETCH(qint64, margin);
    QFETCH(qint64, end);
    QCOMPARE(readbackplan::readableEnd(acknowledged, stick, before, margin), end);
}

void TestRunningReadBack::stickWaitsOnNetwork_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("acknowledged");
    QTest::addColumn<bool>("waits");
    QTest::newRow("all of it on the stick") << 100 * MiB << 100 * MiB << true;
    QTest::newRow("a slow server's half second") << 100 * MiB << 97 * MiB << true;
    // The paced write-back keeps at least two steps waiting where the stick is slower.
    QTest::newRow("a slow stick's steps in flight")
        << 100 * MiB << 100 * MiB - StickFile::stepsInFlight * StickFile::writeBackStep << false;
    QTest::newRow("one step waiting") << 100 * MiB << 100 * MiB - StickFile::writeBackStep << false;
}

void TestRunningReadBack::stickWaitsOnNetwork()
{
    QFETCH(qint64, received);
    QFETCH(qint64, acknowledged);
    QFETCH(bool, waits);
    QCOMPARE(readbackplan::stickWaitsOnNetwork(received, acknowledged), waits);
}

void TestRunningReadBack::nextPieceLength()
{
    using readbackplan::earlyPieceBytes;
    using readbackplan::pieceBytes;
    QCOMPARE(readbackplan::nextPieceLength(0, 0, pieceBytes), qint64(0));
    QCOMPARE(readbackplan::nextPieceLength(0, 10 * MiB, pieceBytes), pieceBytes);
    QCOMPARE(readbackplan::nextPieceLength(0, 10 * MiB, earlyPieceBytes), earlyPieceBytes);
    QCOMPARE(readbackplan::nextPieceLength(pieceBytes, pieceBytes + 4096, pieceBytes),
             qint64(4096));
    // A piece cut short by what was readable ends on the boundary next time, so that every
    // sample starts a piece.
    QCOMPARE(readbackplan::nextPieceLength(4096, 10 * MiB, pieceBytes), pieceBytes - 4096);
    QCOMPARE(readbackplan::sampleDistanceBytes % earlyPieceBytes, qint64(0));
    QVERIFY(readbackplan::startsSample(readbackplan::sampleDistanceBytes));
}

void TestRunningReadBack::tailReadLength()
{
    using readbackplan::pieceBytes;
    using readbackplan::tailReadLength;
    using readbackplan::wholeBlocks;
    // Whole blocks, so that a read past the system's cache is aligned; never past the piece.
    QCOMPARE(wholeBlocks(1), qint64(4096));
    QCOMPARE(wholeBlocks(4096), qint64(4096));
    QCOMPARE(wholeBlocks(4097), qint64(8192));
    QCOMPARE(tailReadLength(0, 10 * MiB, pieceBytes), pieceBytes);
    QCOMPARE(tailReadLength(0, 100, pieceBytes), qint64(4096));
    QCOMPARE(tailReadLength(8 * MiB, 8 * MiB + 5000, pieceBytes), qint64(8192));
    QCOMPARE(tailReadLength(4096, 10 * MiB, pieceBytes), pieceBytes - 4096);
    // At the end: one block, the read that finds it.
    QCOMPARE(tailReadLength(10 * MiB, 10 * MiB, pieceBytes), qint64(4096));
    QCOMPARE(tailReadLength(0, 0, pieceBytes), qint64(4096));
}

void TestRunningReadBack::proof_data()
{
    // A file large enough that most of it is read back while it is written, changed as a
    // failing or fake stick changes it after it acknowledged the write-back.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("result"); // ReadBackResult
    QTest::addColumn<bool>("ours");  // the name still leads to the file that was read
    QTest::newRow("nothing changed") << "" << int(ReadBackResult::Match) << true;
    // Acknowledged, then changed before it was read: the early read gets the wrong bytes.
    QTest::newRow("an early range, before its read")
        << "early" << int(ReadBackResult::Mismatch) << true;
    // Read early, then overwritten, as a wrap of later writes does.
    QTest::newRow("an early range, after its read")
        << "wrapped" << int(ReadBackResult::Mismatch) << true;
    QTest::newRow("the tail") << "tail" << int(ReadBackResult::Mismatch) << true;
    QTest::newRow("another file renamed over the name after the early read")
        << "swapped" << int(ReadBackResult::Mismatch) << false;
    QTest::newRow("the same bytes in another file under the name")
        << "copied" << int(ReadBackResult::Mismatch) << false;
}

void TestRunningReadBack::proof()
{
    QFETCH(QString, change);
    QFETCH(int, result);
    QFETCH(bool, ours);
    QTemporaryDir dir;
    const QByteArray bytes = randomBytes(48 * MiB);
    const QString target = dir.filePath(QStringLiteral("system.img"));
    StickFolder folder(dir.path());
    RunningReadBack running;
    StickFile file(folder, QStringLiteral("system.img"));
    QVERIFY(file.open());
    const RunningReadBack::Id id = running.follow(file);
    QVERIFY(id != RunningReadBack::none);

    QVERIFY(appendAll(file, bytes, 0, 8 * MiB));
    QTRY_VERIFY_WITH_TIMEOUT(file.bytesAcknowledged() >= 8 * MiB, 60000);
    if (change == "early")
        QVERIFY(changeByte(temporaryIn(dir.path()), MiB + 17));
    QVERIFY(appendAll(file, bytes, 8 * MiB, 44 * MiB));
    // The first pieces come back while the file is still being written.
    QTRY_VERIFY_WITH_TIMEOUT(running.readSoFar(id) >= 8 * MiB, 60000);
    if (change == "wrapped")
        QVERIFY(changeByte(temporaryIn(dir.path()), readbackplan::sampleDistanceBytes + 5));
    QVERIFY(appendAll(file, bytes, 44 * MiB, bytes.size()));
    QVERIFY(file.commit());
    running.committed(id);
    const std::shared_ptr<const CommittedFile> committed = file.committedFile();
    QVERIFY(committed);
    running.release(id);

    if (change == "tail")
        QVERIFY(changeByte(target, bytes.size() - 3));
    if (change == "swapped" || change == "copied") {
        const QString other = dir.filePath(QStringLiteral("other"));
        QFile copy(other);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(change == "copied" ? bytes : QByteArray("theirs"));
        copy.close();
        QVERIFY(::rename(QFile::encodeName(other).constData(),
                         QFile::encodeName(target).constData()) == 0);
    }
    ReadBackDetail detail;
    qint64 firstShown = -1;
    const ReadBackResult found = running.finish(
        id, folder.descriptor(), QStringLiteral("system.img"), file.sha256(),
        [&firstShown](qint64 done, qint64) {
            if (firstShown < 0)
                firstShown = done;
        },
        nullptr, &detail);
    QCOMPARE(int(found), result);
    QCOMPARE(detail.identity == committed->identity(), ours);
    if (ours && change != "tail" && change != "wrapped" && change != "early")
        QVERIFY2(firstShown >= 8 * MiB, "the rest only is read at the end");
}

void TestRunningReadBack::restartedBody_isReadAnew()
{
    // A transfer that starts over truncates the file: what was read of the old body is of no
    // use, and the new one is read and checked whole.
    QTemporaryDir dir;
    const QByteArray first = randomBytes(44 * MiB);
    const QByteArray second = randomBytes(40 * MiB + 5);
    StickFolder folder(dir.path());
    RunningReadBack running;
    StickFile file(folder, QStringLiteral("system.img"));
    QVERIFY(file.open());
    const RunningReadBack::Id id = running.follow(file);
    QVERIFY(appendAll(file, first, 0, first.size()));
    QTRY_VERIFY_WITH_TIMEOUT(running.readSoFar(id) >= 4 * MiB, 60000);
    QVERIFY(file.restart());
    QVERIFY(appendAll(file, second, 0, second.size()));
    QVERIFY(file.commit());
    running.committed(id);
    running.release(id);
    QCOMPARE(
        int(running.finish(id, folder.descriptor(), QStringLiteral("system.img"), file.sha256())),
        int(ReadBackResult::Match));
    QCOMPARE(file.sha256(), Sha256::hash(second));
}

void TestRunningReadBack::restarts_neverCountBytesTwice()
{
    // A transfer that starts over many times while the reading follows it: the reading must
    // never pair a new body with the old body's acknowledged count, which would count bytes the
    // stick never took and shrink the margin every earlier file is read behind.
    QTemporaryDir dir;
    const QByteArray bytes = randomBytes(StickFile::writeBackStep + 4096);
    StickFolder folder(dir.path());
    RunningReadBack running;
    StickFile file(folder, QStringLiteral("system.img"));
    QVERIFY(file.open());
    const RunningReadBack::Id id = running.follow(file);
    QVERIFY(id != RunningReadBack::none);
    qint64 acknowledgedInAll = 0; // by every body before the current one
    for (int body = 0; body < 40; ++body) {
        QVERIFY(appendAll(file, bytes, 0, bytes.size()));
        QTRY_VERIFY_WITH_TIMEOUT(file.bytesAcknowledged() >= StickFile::writeBackStep, 60000);
        QVERIFY2(running.acknowledgedOnStick() <= acknowledgedInAll + file.bytesAcknowledged(),
                 qPrintable(QStringLiteral("body %1").arg(body)));
        acknowledgedInAll += file.bytesAcknowledged();
        QVERIFY(file.restart());
    }
    QVERIFY(appendAll(file, bytes, 0, bytes.size()));
    QVERIFY(file.commit());
    running.committed(id);
    running.release(id);
    QVERIFY(running.acknowledgedOnStick() <= acknowledgedInAll + bytes.size());
    QCOMPARE(
        int(running.finish(id, folder.descriptor(), QStringLiteral("system.img"), file.sha256())),
        int(ReadBackResult::Match));
}

void TestRunningReadBack::fileCutAfterItWasReadWhole_doesNotMatch()
{
    // A small file read whole while a large one follows it, then cut: nothing is left to read
    // at the end, yet what was read early is no longer all there.
    QTemporaryDir dir;
    const QByteArray small = randomBytes(4 * MiB);
    const QByteArray large = randomBytes(40 * MiB);
    StickFolder folder(dir.path());
    RunningReadBack running;
    StickFile first(folder, QStringLiteral("a.img"));
    QVERIFY(first.open());
    const RunningReadBack::Id a = running.follow(first);
    QVERIFY(appendAll(first, small, 0, small.size()));
    QVERIFY(first.commit());
    running.committed(a);
    running.release(a);
    StickFile second(folder, QStringLiteral("b.img"));
    QVERIFY(second.open());
    const RunningReadBack::Id b = running.follow(second);
    QVERIFY(appendAll(second, large, 0, large.size()));
    QTRY_VERIFY_WITH_TIMEOUT(running.readSoFar(a) == small.size(), 60000);
    QVERIFY(second.commit());
    running.committed(b);
    running.release(b);

    QVERIFY(QFile::resize(dir.filePath(QStringLiteral("a.img")), small.size() - 4096));
    ReadBackDetail detail;
    QCOMPARE(int(running.finish(a, folder.descriptor(), QStringLiteral("a.img"), first.sha256(), {},
                                nullptr, &detail)),
             int(ReadBackResult::Mismatch));
    QCOMPARE(detail.stamp.size, small.size() - 4096);
}

void TestRunningReadBack::groupOfSmallFiles_eachReadThroughItsOwnDescriptor_data()
{
    // A file in the middle of a committed group, after its commit: what the read-back finds of
    // it, and that the files around it still match.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("result"); // ReadBackResult of the middle file
    QTest::addColumn<bool>("ours");  // the name still leads to the file written
    QTest::newRow("nothing changed") << "" << int(ReadBackResult::Match) << true;
    QTest::newRow("a byte changed") << "byte" << int(ReadBackResult::Mismatch) << true;
    QTest::newRow("cut short") << "cut" << int(ReadBackResult::Mismatch) << true;
    QTest::newRow("another file renamed over it")
        << "swapped" << int(ReadBackResult::Mismatch) << false;
    QTest::newRow("removed") << "removed" << int(ReadBackResult::Unreadable) << false;
}

void TestRunningReadBack::groupOfSmallFiles_eachReadThroughItsOwnDescriptor()
{
    QFETCH(QString, change);
    QFETCH(int, result);
    QFETCH(bool, ours);
    QTemporaryDir dir;
    StickFolder folder(dir.path());
    RunningReadBack running;
    constexpr int count = 5;
    constexpr int middle = 2;
    std::vector<std::unique_ptr<StickFile>> files;
    std::vector<StickFile *> group;
    QList<RunningReadBack::Id> ids;
    for (int i = 0; i < count; ++i) {
        files.push_back(std::make_unique<StickFile>(folder, QStringLiteral("f%1.bin").arg(i)));
        QVERIFY(files.back()->open());
        ids << running.follow(*files.back());
        QVERIFY(ids.last() != RunningReadBack::none);
        const QByteArray bytes = randomBytes(20 * 1024 + i * 1000);
        QVERIFY(files.back()->append(bytes.constData(), bytes.size()));
        QVERIFY(files.back()->finishWriting());
        group.push_back(files.back().get());
    }
    QCOMPARE(StickFile::commitGroup(group), -1);
    for (int i = 0; i < count; ++i) {
        running.committed(ids[i]);
        running.release(ids[i]);
    }
    // Nothing of a small file is read while the run writes: all of it is read at the end.
    QCOMPARE(running.readSoFar(ids[middle]), 0);

    const QString name = QStringLiteral("f%1.bin").arg(middle);
    const QString path = dir.filePath(name);
    if (change == "byte")
        QVERIFY(changeByte(path, 10000));
    if (change == "cut")
        QVERIFY(QFile::resize(path, 4096));
    if (change == "swapped") {
        QVERIFY(writeFileBytes(dir.filePath(QStringLiteral("other")), "theirs"));
        QVERIFY(::rename(QFile::encodeName(dir.filePath(QStringLiteral("other"))).constData(),
                         QFile::encodeName(path).constData()) == 0);
    }
    if (change == "removed")
        QVERIFY(QFile::remove(path));
    for (int i = 0; i < count; ++i) {
        StickFile &file = *files[std::size_t(i)];
        ReadBackDetail detail;
        const ReadBackResult found =
            running.finish(ids[i], folder.descriptor(), QStringLiteral("f%1.bin").arg(i),
                           file.sha256(), {}, nullptr, &detail);
        if (i != middle) {
            QCOMPARE(int(found), int(ReadBackResult::Match));
            QCOMPARE(detail.bytesRead, file.size());
            QVERIFY(detail.stamp == file.committedStamp());
            continue;
        }
        QCOMPARE(int(found), result);
        QCOMPARE(detail.identity == file.committedFile()->identity(), ours);
        // Whatever another program did moved the stamp the worker compares with the commit's.
        if (ours)
            QCOMPARE(detail.stamp == file.committedStamp(), change.isEmpty());
    }
}

void TestRunningReadBack::fuseStick_isReadOnlyAtTheEnd()
{
#ifndef KABRINO_FLIPFS
    QSKIP("built without libfuse3 (libfuse3-dev): no FUSE stick to test against");
#else
    // On FUSE a write counts as acknowledged once the FUSE program has it: nothing there is
    // read while the run writes, unless a test asks for it.
    FlipStick stick;
    const QString failure =
        stick.mount(QStringLiteral(KABRINO_FLIPFS), QStringLiteral("not-on-the-stick"), 0);
    if (!failure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("FUSE cannot be mounted here: ") + failure));
    StickFolder folder(stick.path());
    StickFile file(folder, QStringLiteral("a.img"));
    QVERIFY(file.open());
    RunningReadBack whereAcknowledged;
    QCOMPARE(whereAcknowledged.follow(file), RunningReadBack::none);
    RunningReadBack everywhere(RunningReadBack::EarlyReads::Everywhere);
    const RunningReadBack::Id id = everywhere.follow(file);
    QVERIFY(id != RunningReadBack::none);
    everywhere.release(id);
#endif
}

void TestRunningReadBack::earlyReadError_isReadAgainAtTheEnd()
{
#ifndef KABRINO_FLIPFS
    QSKIP("built without libfuse3 (libfuse3-dev): no stick that fails a read to test against");
#else
    // The stick fails the first read of a.img, made while b.img is still written: the file is
    // read again from its start at the end, and only that read decides.
    FlipStick stick;
    const QString failure =
        stick.mount(QStringLiteral(KABRINO_FLIPFS), QStringLiteral("a.img"), -2);
    if (!failure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("FUSE cannot be mounted here: ") + failure));
    const QByteArray small = randomBytes(4 * MiB);
    const QByteArray large = randomBytes(36 * MiB);
    StickFolder folder(stick.path());
    RunningReadBack running(RunningReadBack::EarlyReads::Everywhere);
    StickFile first(folder, QStringLiteral("a.img"));
    QVERIFY(first.open());
    const RunningReadBack::Id a = running.follow(first);
    QVERIFY(a != RunningReadBack::none);
    QVERIFY(appendAll(first, small, 0, small.size()));
    QVERIFY(first.commit());
    running.committed(a);
    running.release(a);
    StickFile second(folder, QStringLiteral("b.img"));
    QVERIFY(second.open());
    const RunningReadBack::Id b = running.follow(second);
    QVERIFY(appendAll(second, large, 0, large.size()));
    QVERIFY(second.commit());
    running.committed(b);
    running.release(b);
    QTRY_VERIFY_WITH_TIMEOUT(running.earlyReadError(a) == EIO, 60000);

    QCOMPARE(int(running.finish(a, folder.descriptor(), QStringLiteral("a.img"), first.sha256())),
             int(ReadBackResult::Match));
#endif
}

QTEST_GUILESS_MAIN(TestRunningReadBack)
#include "tst_runningreadback.moc"
