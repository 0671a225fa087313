#include "stickfile.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {
// QSaveFile follows a symbolic link and would replace the link's target, wherever it points.
// Under a link the file is therefore written under a short side name in the same folder and
// renamed over the link itself.
QString writeName(const QString &target)
{
    if (!QFileInfo(target).isSymLink())
        return target;
    return QFileInfo(target).path() + QStringLiteral("/.kabrino-") +
           QString::number(QRandomGenerator::global()->generate(), 16);
}

// sync_file_range, repeated when a signal interrupts it. 0, or the errno.
int syncRange(int fd, qint64 from, qint64 length, unsigned int flags)
{
    for (;;) {
        if (::sync_file_range(fd, from, length, flags) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

// The file system or the kernel has no way to write back part of a file: pacing is not
// possible there, but nothing is wrong with the stick.
bool rangeSyncUnsupported(int error)
{
    return error == EINVAL || error == ESPIPE || error == ENOSYS || error == EOPNOTSUPP;
}
} // namespace

StickFile::StickFile(const QString &path) : target(path), file(writeName(path)) {}

StickFile::~StickFile()
{
    discard();
}

bool StickFile::open()
{
    return file.open(QIODevice::WriteOnly);
}

bool StickFile::fail(Failure why)
{
    if (failed == Failure::None)
        failed = why;
    discard();
    return false;
}

bool StickFile::cancelRequested() const
{
    return cancelFlag && cancelFlag->load(std::memory_order_acquire);
}

bool StickFile::flushToSystem()
{
    return file.flush() || fail(Failure::Write);
}

bool StickFile::startWriteBack(qint64 from, qint64 to)
{
    if (!pacing || to <= from)
        return true;
    const int error = syncRange(file.handle(), from, to - from, SYNC_FILE_RANGE_WRITE);
    if (error == 0)
        return true;
    if (rangeSyncUnsupported(error)) {
        pacing = false;
        onStick.store(received.load(std::memory_order_relaxed), std::memory_order_release);
        return true;
    }
    return fail(Failure::Write);
}

bool StickFile::waitOnStick(qint64 to)
{
    constexpr unsigned int writeAndWait =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    qint64 at = onStick.load(std::memory_order_relaxed);
    while (pacing && at < to) {
        if (cancelRequested())
            return fail(Failure::Cancelled);
        const qint64 length = std::min(waitPieceBytes, to - at);
        const int error = syncRange(file.handle(), at, length, writeAndWait);
        if (error != 0 && rangeSyncUnsupported(error)) {
            pacing = false;
            break;
        }
        if (error != 0)
            return fail(Failure::Write);
        at += length;
        onStick.store(at, std::memory_order_release);
    }
    if (!pacing)
        onStick.store(received.load(std::memory_order_relaxed), std::memory_order_release);
    return true;
}

bool StickFile::append(const char *data, qint64 length)
{
    if (failed != Failure::None || !file.isOpen())
        return false;
    // QSaveFile does not notice a short write by itself.
    if (file.write(data, length) != length)
        return fail(Failure::Write);
    hash.addData(QByteArrayView(data, length));
    const qint64 total = received.load(std::memory_order_relaxed) + length;
    received.store(total, std::memory_order_release);
    if (!pacing) {
        onStick.store(total, std::memory_order_release);
        return true;
    }
    // Whole steps only: each range handed over is one the stick can write in one go.
    const qint64 reachable = total - total % writeBackStep;
    if (reachable <= handedOver)
        return true;
    if (!flushToSystem())
        return false;
    while (handedOver < reachable) {
        const qint64 end = handedOver + writeBackStep;
        if (!startWriteBack(handedOver, end))
            return false;
        handedOver = end;
        if (!waitOnStick(handedOver - stepsInFlight * writeBackStep))
            return false;
    }
    return true;
}

bool StickFile::restart()
{
    if (failed != Failure::None || !file.isOpen())
        return false;
    // Truncating waits for pages still under write-back, so nothing of the old body can land
    // on the stick after the new one has started.
    if (!file.seek(0) || !file.resize(0))
        return fail(Failure::Write);
    hash.reset();
    received.store(0, std::memory_order_release);
    onStick.store(0, std::memory_order_release);
    handedOver = 0;
    return true;
}

bool StickFile::commit()
{
    if (failed != Failure::None || !file.isOpen())
        return false;
    const qint64 total = received.load(std::memory_order_relaxed);
    // The rest goes to the stick in pieces like the body before it, so the figure keeps moving
    // and a cancel is still seen; the sync below then has (almost) nothing left to write.
    if (!flushToSystem() || !startWriteBack(handedOver, total) || !waitOnStick(total))
        return false;
    handedOver = total;
    const int fd = file.handle();
    if (::fdatasync(fd) != 0)
        return fail(Failure::Write);
    onStick.store(total, std::memory_order_release);
    // The pages are clean now and can go: a read-back must get its bytes from the stick, not
    // from memory that never left the computer.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (!file.commit()) {
        failed = Failure::Write;
        return false;
    }
    if (file.fileName() == target)
        return true;
    const QByteArray from = QFile::encodeName(file.fileName());
    if (std::rename(from.constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(file.fileName());
        failed = Failure::Write;
        return false;
    }
    return true;
}

void StickFile::discard()
{
    if (!file.isOpen())
        return;
    // Committing a cancelled save file removes its temporary at once rather than when this
    // object goes.
    file.cancelWriting();
    file.commit();
}

QByteArray StickFile::sha256() const
{
    return hash.result();
}
