/*
 * Runs the minisign command-line tool in a child process to make key pairs and signatures for the
 * tests. Every call goes through one runner that gives the tool no input, passes on its error
 * output and allows it 30 seconds.
 */
#include "minisigntool.h"

#include "testfiles.h"

#include <QProcess>
#include <QStandardPaths>

namespace {
bool runMinisign(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardInputFile(QProcess::nullDevice()); // never waits for a password
    process.start(QStandardPaths::findExecutable(QStringLiteral("minisign")), arguments);
    // False when minisign is not found (the program name is then empty and nothing starts), runs
    // past 30 seconds, crashes or exits nonzero.
    if (!process.waitForFinished(30000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
} // namespace

bool MinisignTool::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty();
}

QString MinisignTool::generate(const QString &folder, const QString &name)
{
    const QString pub = folder + "/" + name + ".pub";
    // -W makes the key without a password, and -f overwrites an earlier pair of the same name.
    if (!runMinisign({"-G", "-W", "-f", "-p", pub, "-s", folder + "/" + name + ".key"}))
        return QString();
    // The .pub file: an untrusted comment, then the key line.
    const QList<QByteArray> lines = readFileBytes(pub).split('\n');
    // The key is the second line. An unreadable file comes back as the single line "<missing>",
    // which gives an empty text.
    return lines.size() >= 2 ? QString::fromLatin1(lines.at(1).trimmed()) : QString();
}

bool MinisignTool::sign(const QString &secretKey, const QString &file, const QString &signatureFile,
                        const QString &trustedComment, bool legacy)
{
    QStringList arguments{"-S", "-s",          secretKey, "-m",          file,
                          "-x", signatureFile, "-t",      trustedComment};
    if (legacy)
        arguments << "-l";
    return runMinisign(arguments);
}
