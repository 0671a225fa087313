#include "sessionbuslink.h"

#include <QThreadPool>

#include <mutex>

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
    QThreadPool::globalInstance()->start([handoff = handoff] {
        const QDBusConnection opened = QDBusConnection::sessionBus();
        if (!opened.isConnected())
            return;
        const std::lock_guard<std::mutex> hold(handoff->lock);
        if (!handoff->link)
            return;
        SessionBusLink *link = handoff->link;
        QMetaObject::invokeMethod(
            link, [link, opened] { link->take(opened); }, Qt::QueuedConnection);
    });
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
