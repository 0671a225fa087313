#include "desktopservices.h"

#include "appid.h"
#include "endnotice.h"
#include "launcherentry.h"
#include "sessionbuslink.h"
#include "udisksclient.h"
#include "udisksremoval.h"

#include <QWidget>

// On Linux the desktop is reached over D-Bus: the storage service on the system bus, the dock and
// the notifications on the session bus.
DesktopServices makeDesktopServices(QWidget *window)
{
    auto *sessionBus = new SessionBusLink(window);
    auto *storage = new UDisksClient(window);
    return {storage, new UDisksRemoval(storage, window),
            new LauncherEntry(sessionBus, appId(), window), new EndNotice(sessionBus, window)};
}
