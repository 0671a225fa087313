#include "desktopservices.h"

#include "windowseject.h"
#include "windowsnotice.h"
#include "windowssticks.h"
#include "windowstaskbar.h"

#include <QWidget>

// On Windows the desktop is the Windows API: the drives and the configuration manager for the
// sticks, the taskbar button for the progress, the notification area for the end.
DesktopServices makeDesktopServices(QWidget *window)
{
    return {new WindowsStickList(window), new WindowsStickRemoval(window),
            new WindowsTaskbar(window, window), new WindowsNotice(window, window)};
}
