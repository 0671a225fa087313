#pragma once

#include "desktopservices.h"
#include "runprogress.h"

struct ITaskbarList3;

// The run's progress on the window's taskbar button (ITaskbarList3), told on whole-percent
// changes only. Where the taskbar offers no progress (an older system, or none at all) nothing
// shows.
class WindowsTaskbar : public TaskbarProgress
{
    Q_OBJECT
public:
    explicit WindowsTaskbar(QWidget *window, QObject *parent = nullptr);
    ~WindowsTaskbar() override;

    void showProgress(double fraction) override;
    void clear() override;

private:
    // The taskbar's interface, asked for once; null where there is none.
    ITaskbarList3 *taskbar();

    QWidget *window;
    ITaskbarList3 *list = nullptr;
    bool asked = false;
    ProgressThrottle throttle;
};
