#include "readback.h"
#include "sha256.h"
#include "stickfile.h"
#include "testfiles.h"
#include "wrapstick.h"

#include <QFileInfo>
#include <QtTest>

#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr qint64 GiB = 1024 * MiB;

QByteArray writeThroughStickFile(const QString &path, const QByteArray &bytes)
{
    StickFile file(path);
    if (!file.open())
        return QByteArray();
    for (qint64 at = 0; at < bytes.size(); at += 256 * KiB)
        if (!file.append(bytes.constData() + at, qMin(256 * KiB, bytes.size() - at)))
            return QByteArray();
    return file.commit() ? file.sha256() : QByteArray();
}

// What the stick holds under path, read past the page cache.
QByteArray readDirect(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    const qint64 size = ::lseek(fd, 0, SEEK_END);
    void *memory = nullptr;
    if (size <= 0 || ::posix_memalign(&memory, 4096, size_t(size)) != 0) {
        ::close(fd);
        return QByteArray();
    }
    const std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char *>(memory),
                                                             &std::free);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer.get() + done, size_t(size - done), done);
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    return QByteArray(buffer.get(), done);
}
} // namespace

// The counterfeit stick of the tests: it must wrap, or a run that passes on it proves nothing.
class TestWrapStick : public QObject
{
    Q_OBJECT
private slots:
    void laterFilesLandOnEarlierOnes();
};

void TestWrapStick::laterFilesLandOnEarlierOnes()
{
#ifndef KABRINO_WRAPFS
    QSKIP("built without libfuse3 (libfuse3-dev): no counterfeit stick to test");
#else
    WrapStick stick;
    const QString failure = stick.mount(QStringLiteral(KABRINO_WRAPFS), 8 * MiB, 8 * GiB);
    if (!failure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("FUSE cannot be mounted here: ") + failure));
    const QString a = stick.path() + "/a.img";
    const QString b = stick.path() + "/b.img";

    // Written as the run writes: a temporary, paced write-back, sync, rename, the folder synced.
    const QByteArray first = randomBytes(6 * MiB);
    const QByteArray second = randomBytes(6 * MiB + 4 * KiB);
    QCOMPARE(writeThroughStickFile(a, first), Sha256::hash(first));
    QCOMPARE(writeThroughStickFile(b, second), Sha256::hash(second));

    // It claims 8 GiB, of which the two files take their size.
    struct statvfs info;
    QCOMPARE(::statvfs(QFile::encodeName(stick.path()).constData(), &info), 0);
    QCOMPARE(qint64(info.f_blocks) * qint64(info.f_frsize), 8 * GiB);
    QCOMPARE(qint64(info.f_bavail) * qint64(info.f_frsize), 8 * GiB - first.size() - second.size());
    QCOMPARE(folderEntries(stick.path()), QStringList({"a.img", "b.img"}));
    QCOMPARE(QFileInfo(a).size(), first.size());

    // b.img's blocks past the 8 MiB real room landed on a.img's first ones: a.img's head now
    // holds b.img's bytes from 2 MiB on, its tail is intact, and b.img itself reads right.
    const qint64 wrapped = second.size() - 2 * MiB;
    const QByteArray onStick = readDirect(a);
    QCOMPARE(onStick.size(), first.size());
    QVERIFY(onStick.left(wrapped) == second.mid(2 * MiB));
    QVERIFY(onStick.mid(wrapped) == first.mid(wrapped));
    QVERIFY(readDirect(b) == second);
    QCOMPARE(readBack(a, Sha256::hash(first)), ReadBackResult::Mismatch);
    QCOMPARE(readBack(b, Sha256::hash(second)), ReadBackResult::Match);
#endif
}

QTEST_MAIN(TestWrapStick)
#include "tst_wrapstick.moc"
