/*
 * Shows run progress on the dock through the Update signal of the LauncherEntry interface on the
 * session bus. showProgress passes each fraction through the throttle, which yields a whole
 * percent or a negative value when nothing is to be sent. It keeps the percent and sends it. clear
 * hides progress only after something was shown. busConnected resends the kept percent, because
 * sends made before the bus is up are dropped.
 */
#include "launcherentry.h"

#include "sessionbuslink.h"

#include <QDBusMessage>

namespace {
const char launcherInterface[] = "com.canonical.Unity.LauncherEntry";
} // namespace

QString launcherAppUri(const QString &appId)
{
    return QStringLiteral("application://") + appId + QStringLiteral(".desktop");
}

QString launcherObjectPath(const QString &appId)
{
    // An object path's elements take letters, digits and underscores only.
    QString path;
    for (const QString &element : appId.split(u'.', Qt::SkipEmptyParts)) {
        path += u'/';
        for (const QChar c : element)
            path += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'_' ? c : QChar(u'_');
    }
    return path + QStringLiteral("/LauncherEntry");
}

QVariantMap launcherProgressProperties(double fraction)
{
    // Out-of-range values are clamped, so 1.3 is sent as 1.0.
    return {{QStringLiteral("progress"), qBound(0.0, fraction, 1.0)},
            {QStringLiteral("progress-visible"), true}};
}

QVariantMap launcherClearedProperties()
{
    return {{QStringLiteral("progress"), 0.0}, {QStringLiteral("progress-visible"), false}};
}

LauncherEntry::LauncherEntry(SessionBusLink *bus, const QString &appId, QObject *parent)
    : TaskbarProgress(parent), bus(bus), appId(appId)
{
    connect(bus, &SessionBusLink::connected, this, &LauncherEntry::busConnected);
}

void LauncherEntry::showProgress(double fraction)
{
    const int percent = throttle.next(fraction);
    if (percent < 0)
        return;
    // The percent is kept so that busConnected can resend it.
    shownPercent = percent;
    send(launcherProgressProperties(percent / 100.0));
}

void LauncherEntry::clear()
{
    // If nothing was shown there is nothing to clear, and no signal is sent.
    if (!throttle.told())
        return;
    throttle.reset();
    shownPercent = -1;
    send(launcherClearedProperties());
}

void LauncherEntry::busConnected()
{
    // A value of -1 means no progress has been shown yet, or it was cleared.
    if (shownPercent >= 0)
        send(launcherProgressProperties(shownPercent / 100.0));
}

void LauncherEntry::send(const QVariantMap &properties)
{
    // Signals sent before the bus is up are dropped here.
    if (!bus->isConnected())
        return;
    QDBusMessage update = QDBusMessage::createSignal(
        launcherObjectPath(appId), QLatin1String(launcherInterface), QStringLiteral("Update"));
    update << launcherAppUri(appId) << properties;
    // Queued to the bus's own thread; nothing comes back.
    bus->connection().send(update);
}
