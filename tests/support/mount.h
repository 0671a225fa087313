#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A file system mounted for one test, unmounted again however the test ends.
class Mount
{
public:
    Mount(const QString &point, QStringList unmountCommand)
        : point(point), unmountCommand(std::move(unmountCommand))
    {
    }
    ~Mount()
    {
        if (!mounted)
            return;
        if (QProcess::execute(unmountCommand.first(), unmountCommand.mid(1)) != 0)
            // Busy: detach it now, so that the temporary folder can still go.
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), point});
    }
    // Runs the mounting command; the error output when it failed, empty on success.
    QString mount(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
            return QStringLiteral("%1 did not run").arg(program);
        if (process.exitCode() != 0)
            return QString::fromLocal8Bit(process.readAll()).trimmed() +
                   QStringLiteral(" (exit %1)").arg(process.exitCode());
        mounted = true;
        return QString();
    }

private:
    QString point;
    QStringList unmountCommand;
    bool mounted = false;
};
