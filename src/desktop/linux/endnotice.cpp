#include "endnotice.h"

#include "sessionbuslink.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>

QVariantList notifyArguments(const EndNoticeText &text)
{
    // The desktop entry names the program in the notification list and the category lets the
    // desktop file it; urgency is a byte (1: normal).
    const QVariantMap hints{{QStringLiteral("desktop-entry"), text.appId},
                            {QStringLiteral("category"), text.succeeded
                                                             ? QStringLiteral("transfer.complete")
                                                             : QStringLiteral("transfer.error")},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    // The summary is plain text for every notification service; the body, which some read as
    // markup, stays empty, so nothing of a file's name is taken for markup.
    return {text.appName,
            QVariant::fromValue(uint(0)),
            QStringLiteral("kabrino"),
            text.summary,
            QString(),
            QStringList(),
            hints,
            -1};
}

EndNotice::EndNotice(SessionBusLink *bus, QObject *parent) : EndNotifier(parent), bus(bus) {}

void EndNotice::tell(const EndNoticeText &text)
{
    if (!bus->isConnected())
        return;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    notify.setArguments(notifyArguments(text));
    // The answer (the notification's number, or that no service is there) is not waited for.
    bus->connection().asyncCall(notify);
}
