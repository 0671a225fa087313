#include "sessionbuslink.h"

#include "busprobe.h"

#include <mutex>
#include <thread>

// The connecting task may still run when the link is gone: it hands the connection over only
// while the link is there, under the lock the link's destructor takes to leave.
struct SessionBusLink::Handoff
{
    std::mutex lock;
    SessionBusLink *link = nullptr; // guarded by lock
};

SessionBusLink::SessionBusLink(QObject *parent)
    : QObject(parent), handoff(std::make_shared<Handoff>())
{
    handoff->link = this;
    // A thread of its own, not one of the toolkit's pool, which the program's end waits for. A
    // bus that does not answer is left alone: the toolkit's connecting would wait for it 25 s,
    // and the program's end with it.
    std::thread([handoff = handoff] {
        if (!busAnswers(sessionBusAddress()))
            return;
        const QDBusConnection opened = QDBusConnection::sessionBus();
        if (!opened.isConnected())
            return;
        const std::lock_guard<std::mutex> hold(handoff->lock);
        if (!handoff->link)
            return;
        SessionBusLink *link = handoff->link;
        QMetaObject::invokeMethod(
            link, [link, opened] { link->take(opened); }, Qt::QueuedConnection);
    }).detach();
}

SessionBusLink::~SessionBusLink()
{
    const std::lock_guard<std::mutex> hold(handoff->lock);
    handoff->link = nullptr;
}

void SessionBusLink::take(const QDBusConnection &opened)
{
    bus = opened;
    emit connected();
}
