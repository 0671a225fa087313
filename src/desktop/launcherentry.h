#pragma once

#include <QObject>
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

// Which progress is worth a signal: a whole percent above the last one told. A run sends at
// most a hundred and one, and a dock's bar never moves back.
class ProgressThrottle
{
public:
    // The percent to tell for this fraction, or -1 when the last one told still stands.
    int next(double fraction);
    bool told() const { return last >= 0; }
    void reset() { last = -1; }

private:
    int last = -1;
};

// Sends the signals on the session bus, fire-and-forget; without a bus nothing is sent. A
// progress told before the bus is up is sent once it is.
class LauncherEntry : public QObject
{
    Q_OBJECT
public:
    LauncherEntry(SessionBusLink *bus, const QString &appId, QObject *parent = nullptr);

    // The run's progress so far, 0..1: shows the entry's progress bar.
    void showProgress(double fraction);
    // The run has ended: the bar goes, if it was shown.
    void clear();

private:
    void send(const QVariantMap &properties);
    void busConnected();

    SessionBusLink *bus;
    QString appId;
    ProgressThrottle throttle;
    int shownPercent = -1; // what the dock was last told while a run goes on; -1: nothing
};
