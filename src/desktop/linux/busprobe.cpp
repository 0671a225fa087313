/*
 * Checks, with a time limit, whether a D-Bus bus answers before the toolkit is asked to connect to
 * it. The session and system addresses come from the environment or from defaults, and busSockets
 * turns an address into UNIX socket names. busAnswers connects to the first of those sockets that
 * accepts, sends the opening of the handshake and waits a bounded time for any reply. An address
 * that yields no sockets, including an empty one, counts as answering and is left to the toolkit.
 */
#include "busprobe.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Connects to a UNIX socket ("@name": abstract); -1 when it cannot be.
int connectTo(const QString &socketName)
{
    // Zero-initialising leaves sun_path[0] as the NUL that starts an abstract name, and it also
    // gives a path its terminator.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const bool abstract = socketName.startsWith(QLatin1Char('@'));
    const QByteArray name = QFile::encodeName(abstract ? socketName.mid(1) : socketName);
    const size_t offset = abstract ? 1 : 0;
    // A path needs room for its terminating NUL, and an abstract name for its leading NUL, so
    // names of sizeof(sun_path) - offset bytes or more are refused.
    if (name.isEmpty() || size_t(name.size()) + offset >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path + offset, name.constData(), size_t(name.size()));
    // The kernel takes every counted byte of an abstract name as part of it, so no terminator is
    // counted. A path counts its NUL. For example, "@x" gives offsetof + 1 + 1.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset +
                                       size_t(name.size()) + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A listening UNIX socket takes the connection at once, or refuses it; nothing waits here.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the handshake's first byte and a bare AUTH, which every bus answers at once (with the
// ways it accepts), and waits for any answer.
bool answers(int fd, int timeoutMs)
{
    // The explicit leading NUL plus "AUTH\r\n" makes 7 bytes, and sizeof - 1 leaves out the
    // literal's own terminator. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    static const char hello[] = "\0AUTH\r\n";
    if (::send(fd, hello, sizeof hello - 1, MSG_NOSIGNAL) != ssize_t(sizeof hello - 1))
        return false;
    // One deadline covers every retry, so a poll restarted after EINTR does not lengthen the total
    // wait. A negative timeoutMs gives a Forever timer, which makes poll wait without a bound.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        pollfd wait = {fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero means the time ran out; a negative value is any other poll error.
        if (ready <= 0)
            return false;
        char answer[64];
        // Any byte counts as an answer and its content is not checked; 0 means the bus closed the
        // connection.
        return ::recv(fd, answer, sizeof answer, 0) > 0;
    }
}
} // namespace

QString sessionBusAddress()
{
    // The environment's value wins even when it is not a unix: address.
    const QString given = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!given.isEmpty())
        return given;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString socket = runtime + QStringLiteral("/bus");
    // Without the runtime check, an empty XDG_RUNTIME_DIR would test "/bus".
    if (!runtime.isEmpty() && QFileInfo::exists(socket))
        return QStringLiteral("unix:path=") + socket;
    // Empty: busSockets finds nothing, so busAnswers reports true.
    return QString();
}

QString systemBusAddress()
{
    const QString given = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return given.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket") : given;
}

QStringList busSockets(const QString &address)
{
    QStringList sockets;
    const QStringList entries = address.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        // A single entry of another transport makes the whole address unprobed.
        if (!entry.startsWith(QLatin1String("unix:")))
            return {};
        QString found;
        // mid(5) drops "unix:". section(…, 1) keeps everything after the first '=', so a value may
        // itself contain '='.
        const QStringList pairs = entry.mid(5).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &pair : pairs) {
            const QString key = pair.section(QLatin1Char('='), 0, 0);
            const QString value = QString::fromUtf8(
                QByteArray::fromPercentEncoding(pair.section(QLatin1Char('='), 1).toUtf8()));
            // A later path or abstract key overrides an earlier one in the same entry.
            if (key == QLatin1String("path"))
                found = value;
            else if (key == QLatin1String("abstract"))
                found = QLatin1Char('@') + value;
        }
        // "unix:tmpdir=" and the like only say where a bus listens, not where to reach it.
        if (found.isEmpty())
            return {};
        sockets << found;
    }
    return sockets;
}

bool busAnswers(const QString &address, int timeoutMs)
{
    const QStringList sockets = busSockets(address);
    // Addresses that cannot be probed are left for the toolkit to try.
    if (sockets.isEmpty())
        return true;
    for (const QString &socket : sockets) {
        const int fd = connectTo(socket);
        if (fd < 0)
            continue;
        const bool answered = answers(fd, timeoutMs);
        ::close(fd);
        // Only the first socket that accepts is asked, and its reply alone decides; later sockets
        // are not tried.
        return answered;
    }
    // No socket accepted a connection.
    return false;
}
