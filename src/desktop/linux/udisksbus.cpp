/*
 * Builds asynchronous system-bus calls to the storage service: GetManagedObjects on its root
 * object, and single methods that take an empty options dictionary. managedObjectsCall registers
 * the reply types itself, so that the reply can be taken apart.
 */
#include "udisksbus.h"

#include "udisksstate.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace {
// Ten minutes, which is 600000 ms.
constexpr int longCallMs = 10 * 60 * 1000;
}

void registerUDisksTypes()
{
    qDBusRegisterMetaType<QVariantMap>();
    qDBusRegisterMetaType<QMap<QString, QVariantMap>>();
    qDBusRegisterMetaType<ManagedObjects>();
}

QDBusPendingCall managedObjectsCall()
{
    registerUDisksTypes();
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(udisksService), QString::fromLatin1(udisksRootPath),
        QStringLiteral("org.freedesktop.DBus.ObjectManager"), QStringLiteral("GetManagedObjects"));
    return QDBusConnection::systemBus().asyncCall(call);
}

QDBusPendingCall udisksCall(const QString &path, const QString &interface, const QString &method)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(udisksService), path, interface, method);
    // The one argument is an empty a{sv} options dictionary.
    call << QVariantMap();
    return QDBusConnection::systemBus().asyncCall(call, longCallMs);
}
