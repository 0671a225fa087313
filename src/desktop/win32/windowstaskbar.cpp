/*
 * Shows run progress on the window's taskbar button through ITaskbarList3, made on first need and
 * released in the destructor. showProgress passes each fraction through the throttle and sends
 * only the percentages it returns. clear() removes the bar only if the throttle says something was
 * shown.
 */
#include "win32/windowsheaders.h"

#include <shobjidl.h>

#include "windowstaskbar.h"

#include <QWidget>

WindowsTaskbar::WindowsTaskbar(QWidget *window, QObject *parent)
    : TaskbarProgress(parent), window(window)
{
}

WindowsTaskbar::~WindowsTaskbar()
{
    if (list)
        list->Release();
}

ITaskbarList3 *WindowsTaskbar::taskbar()
{
    // A failed creation is not retried: asked stays set and list stays null, so later calls show
    // nothing.
    if (asked)
        return list;
    asked = true;
    // The GUI thread's COM is the toolkit's, set up when the application object was made.
    void *found = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                &found)) ||
        !found)
        return nullptr;
    auto *candidate = static_cast<ITaskbarList3 *>(found);
    if (FAILED(candidate->HrInit())) {
        candidate->Release();
        return nullptr;
    }
    list = candidate;
    return list;
}

void WindowsTaskbar::showProgress(double fraction)
{
    const int percent = throttle.next(fraction);
    // A negative value from the throttle means there is no new percentage to show.
    if (percent < 0)
        return;
    if (ITaskbarList3 *bar = taskbar()) {
        const auto button = reinterpret_cast<HWND>(window->winId());
        bar->SetProgressState(button, TBPF_NORMAL);
        bar->SetProgressValue(button, ULONGLONG(percent), 100);
    }
}

void WindowsTaskbar::clear()
{
    if (!throttle.told())
        return;
    throttle.reset();
    if (ITaskbarList3 *bar = taskbar())
        bar->SetProgressState(reinterpret_cast<HWND>(window->winId()), TBPF_NOPROGRESS);
}
