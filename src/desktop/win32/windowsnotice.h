#pragma once

#include "desktopservices.h"

class QSystemTrayIcon;

// The end of a run told by a notification from the notification area (QSystemTrayIcon), under
// the program's name and the window's icon. The icon stays there until the window goes, so that
// the notice stays in the system's list. Where there is no notification area nothing shows.
class WindowsNotice : public EndNotifier
{
    Q_OBJECT
public:
    explicit WindowsNotice(QWidget *window, QObject *parent = nullptr);

    void tell(const EndNoticeText &text) override;

private:
    QWidget *window;
    QSystemTrayIcon *icon = nullptr;
};
