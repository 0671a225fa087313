/*
 * Shows the end of a run as a notification-area message. The tray icon is made on the first
 * notice, from the window's icon or a standard drive icon, and then reused. Success shows as
 * information, failure as a warning.
 */
#include "windowsnotice.h"

#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

WindowsNotice::WindowsNotice(QWidget *window, QObject *parent) : EndNotifier(parent), window(window)
{
}

void WindowsNotice::tell(const EndNoticeText &text)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!icon) {
        QIcon shown = window->windowIcon();
        if (shown.isNull())
            shown = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
        icon = new QSystemTrayIcon(shown, this);
        icon->setToolTip(text.appName);
    }
    icon->show();
    icon->showMessage(text.appName, text.summary,
                      text.succeeded ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
}
