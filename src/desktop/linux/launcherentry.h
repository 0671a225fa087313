#pragma once

#include "desktopservices.h"
#include "runprogress.h"

#include <QString>
#include <QVariantMap>

class SessionBusLink;

// The run's progress on the program's dock or taskbar entry: the LauncherEntry signal that the
// docks and task managers of the common desktops read, keyed by the desktop entry's name.

// The entry a signal is about: "application://<id>.desktop".
QString launcherAppUri(const QString &appId);
// Where the program sends its signals from; any path serves, the docks match the signal's name.
QString launcherObjectPath(const QString &appId);
// What the signal carries while a run goes on (fraction 0..1) and once it has ended.
QVariantMap launcherProgressProperties(double fraction);
QVariantMap launcherClearedProperties();

// Sends the signals on the session bus, fire-and-forget; without a bus nothing is sent. A
// progress told before the bus is up is sent once it is.
class LauncherEntry : public TaskbarProgress
{
    Q_OBJECT
public:
    LauncherEntry(SessionBusLink *bus, const QString &appId, QObject *parent = nullptr);

    void showProgress(double fraction) override;
    void clear() override;

private:
    void send(const QVariantMap &properties);
    void busConnected();

    SessionBusLink *bus;
    QString appId;
    ProgressThrottle throttle;
    int shownPercent = -1; // what the dock was last told while a run goes on; -1: nothing
};
