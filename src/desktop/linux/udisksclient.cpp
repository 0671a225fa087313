#include "udisksclient.h"

#include "busprobe.h"
#include "freespacereader.h"
#include "offthread.h"
#include "udisksbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

UDisksClient::UDisksClient(QObject *parent) : StickList(parent) {}

void UDisksClient::start()
{
    if (started)
        return;
    started = true;
    // Connecting says hello to the bus and waits for its answer: not on the GUI thread.
    runOffGuiThread(
        this,
        [] {
            // A bus that does not answer is not asked through the toolkit, whose connecting
            // waits for it for 25 s, when the program ends too.
            return busAnswers(systemBusAddress()) && QDBusConnection::systemBus().isConnected();
        },
        [this](bool ok) { connected(ok); });
}

void UDisksClient::connected(bool connected)
{
    if (!connected)
        return;
    registerUDisksTypes();
    QDBusConnection bus = QDBusConnection::systemBus();
    // Matched by path and interface, not by the service's name, which Qt would look up with a
    // call that waits for its answer.
    const QString root = QString::fromLatin1(udisksRootPath);
    const QString manager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
    bus.connect(QString(), root, manager, QStringLiteral("InterfacesAdded"), this,
                SLOT(objectsChanged()));
    bus.connect(QString(), root, manager, QStringLiteral("InterfacesRemoved"), this,
                SLOT(objectsChanged()));
    // A stick that comes is mounted by the desktop a moment later; one that is unmounted stays.
    bus.connect(QString(), QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"),
                {QStringLiteral("org.freedesktop.UDisks2.Filesystem")}, QString(), this,
                SLOT(objectsChanged()));
    list();
}

void UDisksClient::objectsChanged()
{
    if (listing)
        listAgain = true;
    else
        list();
}

void UDisksClient::list()
{
    listing = true;
    listAgain = false;
    auto *watcher = new QDBusPendingCallWatcher(managedObjectsCall(), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        listing = false;
        const QDBusPendingReply<ManagedObjects> reply = *w;
        // No service, or one that fails: nothing is offered, and nothing is said.
        if (!reply.isError()) {
            listed = true;
            current = storageState(reply.value());
            ++generation;
            emit changed();
            readFreeSpace();
        }
        if (listAgain)
            list();
    });
}

void UDisksClient::readFreeSpace()
{
    QStringList points;
    for (const OfferedStick &stick : sticks())
        points << stick.mountPoint;
    if (points.isEmpty())
        return;
    if (!freeSpace) {
        freeSpace = new FreeSpaceReader(this);
        connect(freeSpace, &FreeSpaceReader::found, this,
                [this](quint64 asked, const QMap<QString, quint64> &found) {
                    if (asked != generation)
                        return;
                    free = found;
                    emit changed();
                });
    }
    freeSpace->read(points, generation);
}

std::optional<quint64> UDisksClient::freeBytesAt(const QString &mountPoint) const
{
    const auto it = free.constFind(mountPoint);
    if (it == free.constEnd())
        return std::nullopt;
    return *it;
}
