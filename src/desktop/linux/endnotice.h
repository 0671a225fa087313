#pragma once

#include "desktopservices.h"
#include "endnoticetext.h"

#include <QString>
#include <QVariantList>

class SessionBusLink;

// The end of a run told by a desktop notification, for a user who is looking elsewhere.
// The arguments of org.freedesktop.Notifications.Notify (susssasa{sv}i) for it.
QVariantList notifyArguments(const EndNoticeText &text);

// Sends the notification on the session bus without waiting for an answer: without a bus or a
// notification service nothing shows, and nothing else changes.
class EndNotice : public EndNotifier
{
    Q_OBJECT
public:
    explicit EndNotice(SessionBusLink *bus, QObject *parent = nullptr);

    void tell(const EndNoticeText &text) override;

private:
    SessionBusLink *bus;
};
