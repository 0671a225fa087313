/*
 * Runs a private dbus-daemon from a generated config in a temporary folder, and starts other
 * programs with both their system and session bus pointed at it. start() must succeed before
 * startProgram() or waitForName(), since both use the address read from the daemon. Each process
 * logs into the folder, and log() returns the tail of such a file for failure messages.
 */
#include "privatebus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <csignal>

namespace {
QString config(const QString &socket)
{
    // The socket path is escaped because it sits inside XML. The policy lets any user own any name
    // and send anywhere.
    return QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                          "Configuration 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig>\n"
                          "  <type>system</type>\n"
                          "  <listen>unix:path=%1</listen>\n"
                          "  <auth>EXTERNAL</auth>\n"
                          "  <policy context=\"default\">\n"
                          "    <allow user=\"*\"/>\n"
                          "    <allow own=\"*\"/>\n"
                          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                          "    <allow eavesdrop=\"true\"/>\n"
                          "  </policy>\n"
                          "</busconfig>\n")
        .arg(socket.toHtmlEscaped());
}
} // namespace

PrivateBus::PrivateBus() = default;

PrivateBus::~PrivateBus()
{
    // Programs end before the daemon, so none of them loses its bus while still running.
    stopPrograms();
    if (daemon)
        end(daemon.get());
}

void PrivateBus::end(QProcess *process)
{
    if (process->state() == QProcess::NotRunning)
        return;
    process->terminate(); // SIGTERM to its process id
    // A process still running 10 seconds after SIGTERM is killed outright, and the wait after that
    // has no limit.
    if (!process->waitForFinished(10000)) {
        ::kill(pid_t(process->processId()), SIGKILL);
        process->waitForFinished(-1);
    }
}

QString PrivateBus::start()
{
    if (!dir.isValid())
        return QStringLiteral("no temporary folder");
    const QString socket = dir.filePath(QStringLiteral("bus"));
    const QString configPath = dir.filePath(QStringLiteral("bus.conf"));
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(config(socket).toUtf8()) < 0)
        return QStringLiteral("cannot write %1").arg(configPath);
    file.close();
    daemon = std::make_unique<QProcess>();
    daemon->setStandardErrorFile(dir.filePath(QStringLiteral("bus.log")));
    daemon->start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    if (!daemon->waitForStarted())
        return QStringLiteral("dbus-daemon did not start (installed?)");
    // The daemon prints its address once it listens.
    QDeadlineTimer deadline(20000);
    // Waits until a whole line is there, the daemon exits or 20 seconds pass. With
    // --print-address=1 that line is the address, written to standard output.
    while (!daemon->canReadLine() && daemon->state() == QProcess::Running && !deadline.hasExpired())
        daemon->waitForReadyRead(100);
    busAddress = QString::fromUtf8(daemon->readLine()).trimmed();
    // An empty line means the daemon exited or ran out of time, so its stderr log is quoted.
    if (busAddress.isEmpty())
        return QStringLiteral("dbus-daemon gave no address: %1").arg(log(QStringLiteral("bus")));
    return QString();
}

QString PrivateBus::startProgram(const QString &program, const QStringList &arguments,
                                 const QString &logName)
{
    auto *process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps earlier output when a program is started again under the same log name.
    process->setStandardOutputFile(dir.filePath(logName + QStringLiteral(".log")),
                                   QIODevice::Append);
    process->start(program, arguments);
    if (!process->waitForStarted()) {
        const QString reason = process->errorString();
        // A process that failed to start never joins programs, so it is deleted here.
        delete process;
        return QStringLiteral("%1 did not start: %2").arg(program, reason);
    }
    programs << process;
    return QString();
}

void PrivateBus::stopPrograms()
{
    while (!programs.isEmpty()) {
        QProcess *process = programs.takeLast();
        end(process);
        delete process;
    }
}

bool PrivateBus::waitForName(const QString &name, int timeoutMs) const
{
    const QString connectionName = QStringLiteral("privatebus-watch");
    bool owned = false;
    {
        // The connection lives in this block so that its handle is gone before disconnectFromBus,
        // which frees the connection name for the next call.
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, connectionName);
        QDeadlineTimer deadline(timeoutMs);
        while (bus.isConnected() && !deadline.hasExpired()) {
            if (bus.interface()->isServiceRegistered(name)) {
                owned = true;
                break;
            }
            // Polls every 20 ms. A connection that failed ends the loop at once, and the result is
            // false.
            QThread::msleep(20);
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return owned;
}

QString PrivateBus::log(const QString &logName) const
{
    QFile file(dir.filePath(logName + QStringLiteral(".log")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Only the last 4000 characters are kept, so a failure message stays short.
    return QString::fromUtf8(file.readAll()).right(4000);
}
