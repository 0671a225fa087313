#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A D-Bus daemon of the test's own on a socket in a temporary folder, with the programs the test
// starts on it (a mock service, a real daemon). Everything it started is ended by its process id
// when it goes, the programs first, the bus last. The bus lets anyone own any name and call
// anything: a test's stand-in for the system or the session bus.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Starts the daemon; the reason when it could not, empty on success.
    QString start();
    QString address() const { return busAddress; }
    // The folder the socket and the config live in, for whatever else the test keeps there.
    QString folder() const { return dir.path(); }

    // Starts a program with the bus as both its system and its session bus; the reason when it
    // could not be started, empty on success. Its output goes to <folder>/<logName>.log.
    QString startProgram(const QString &program, const QStringList &arguments,
                         const QString &logName);
    // Ends the programs started last first, each by its process id, and waits for them.
    void stopPrograms();
    // Waits until someone owns the name on the bus; false after timeoutMs.
    bool waitForName(const QString &name, int timeoutMs = 20000) const;
    // What a program's log holds so far, for a failure's message.
    QString log(const QString &logName) const;

private:
    static void end(QProcess *process);

    QTemporaryDir dir;
    QString busAddress;
    std::unique_ptr<QProcess> daemon;
    QList<QProcess *> programs;
};
