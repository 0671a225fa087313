#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

class SessionBusLink;

// The end of a run told by a desktop notification, for a user who is looking elsewhere.

// Whether the end is worth a notification: not while the user looks at the window, nor after
// they cancelled the run themselves.
bool endNoticeWanted(bool windowActive, bool cancelledByUser);
// The notification's one line: the result's headline ("制作成功", or the failure's first line).
QString endNoticeSummary(const QString &resultText);

struct EndNoticeText
{
    QString appName; // the window's title
    QString appId;   // the desktop entry's name, without ".desktop"
    QString summary;
    bool succeeded = false;
};
// The arguments of org.freedesktop.Notifications.Notify (susssasa{sv}i) for it.
QVariantList notifyArguments(const EndNoticeText &text);

// Sends the notification on the session bus without waiting for an answer: without a bus or a
// notification service nothing shows, and nothing else changes.
class EndNotice : public QObject
{
    Q_OBJECT
public:
    explicit EndNotice(SessionBusLink *bus, QObject *parent = nullptr);

    void tell(const EndNoticeText &text);

private:
    SessionBusLink *bus;
};
