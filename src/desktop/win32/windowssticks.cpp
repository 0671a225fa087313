/*
 * Follows removable drives on a detached thread that shares only a Shared block with its owner.
 * The thread lists drives at once. After that it lists them again after each device-change message
 * caught by the native event filter, or every pollPeriod. It posts a listing to the owner's thread
 * only when the drives or their free space changed. The owner's destructor clears owner under the
 * lock. This ends the thread at its next wake and keeps any later listing from being posted.
 * Nothing is listed until start() runs; later calls to start() do nothing.
 */
#include "win32/windowsheaders.h"

#include <dbt.h>

#include "windowssticks.h"

#include "drivelisting.h"
#include "freespace.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct WindowsStickList::Shared
{
    std::mutex lock;
    std::condition_variable wake;
    // Guarded by lock.
    WindowsStickList *owner = nullptr; // none once the owner is gone: the thread ends
    // Set by the event filter when a device arrives or leaves. It ends the thread's wait early and
    // is cleared before each listing.
    bool asked = false;
};

namespace {
constexpr std::chrono::seconds pollPeriod(2);

// Compares element by element in order, so the same drives listed in another order count as a
// change.
bool sameSticks(const QList<OfferedStick> &a, const QList<OfferedStick> &b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const OfferedStick &x, const OfferedStick &y) {
                          return x.mountPoint == y.mountPoint && x.label == y.label &&
                                 x.device == y.device && x.size == y.size;
                      });
}

void listLoop(const std::shared_ptr<WindowsStickList::Shared> &shared)
{
    // The system's drive does not change while the program runs.
    const SystemDisk system = systemDisk();
    QList<OfferedStick> lastSticks;
    QMap<QString, quint64> lastFree;
    bool first = true;
    // The lock is held while waiting and while handing over. It is released around the listing,
    // which may block on a slow drive without holding up the owner.
    std::unique_lock<std::mutex> hold(shared->lock);
    for (;;) {
        // The first pass lists at once, without waiting.
        if (!first)
            shared->wake.wait_for(hold, pollPeriod,
                                  [&] { return !shared->owner || shared->asked; });
        if (!shared->owner)
            return;
        shared->asked = false;
        hold.unlock();
        const QList<OfferedStick> sticks = offeredDrives(listDrives(), system);
        QMap<QString, quint64> free;
        for (const OfferedStick &stick : sticks)
            if (const auto bytes = freeBytes(stick.mountPoint))
                free.insert(stick.mountPoint, *bytes);
        hold.lock();
        // A stick whose free space could not be read is absent from free, so its value appearing
        // or vanishing also counts as a change.
        if (first || !sameSticks(sticks, lastSticks) || free != lastFree) {
            // Handed over only while the owner is there; its destructor takes the lock to leave.
            if (WindowsStickList *owner = shared->owner)
                QMetaObject::invokeMethod(
                    owner, [owner, sticks, free] { owner->take(sticks, free); },
                    Qt::QueuedConnection);
        }
        first = false;
        lastSticks = sticks;
        lastFree = free;
    }
}
} // namespace

WindowsStickList::WindowsStickList(QObject *parent)
    : StickList(parent), shared(std::make_shared<Shared>())
{
    shared->owner = this;
}

WindowsStickList::~WindowsStickList()
{
    // The filter was installed only if start() ran with an application object.
    if (started && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    const std::lock_guard<std::mutex> hold(shared->lock);
    shared->owner = nullptr;
    shared->wake.notify_all();
}

void WindowsStickList::start()
{
    if (started)
        return;
    started = true;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installNativeEventFilter(this);
    std::thread(listLoop, shared).detach();
}

std::optional<quint64> WindowsStickList::freeBytesAt(const QString &mountPoint) const
{
    const auto it = free.constFind(mountPoint);
    if (it == free.constEnd())
        return std::nullopt;
    return *it;
}

// Always returns false, so device messages still reach the program's windows.
bool WindowsStickList::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "windows_generic_MSG")
        return false;
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message == WM_DEVICECHANGE &&
        (msg->wParam == DBT_DEVICEARRIVAL || msg->wParam == DBT_DEVICEREMOVECOMPLETE)) {
        const std::lock_guard<std::mutex> hold(shared->lock);
        shared->asked = true;
        shared->wake.notify_all();
    }
    return false;
}

void WindowsStickList::take(const QList<OfferedStick> &sticks,
                            const QMap<QString, quint64> &freeBytes)
{
    offered = sticks;
    free = freeBytes;
    emit changed();
}
