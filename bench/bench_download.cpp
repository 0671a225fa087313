// Runs kabrino's download step headless, through the real worker and HTTP client, against an
// update server that bench/run starts, and prints what it measured as "name value" lines.
//
//   bench_download [--proxy <cut bytes>] [--retry-delay-ms <ms>] <base url> <target dir> <source
//   dir>
//       The catalogue at <base url>/index.xml must hold exactly one entry; the benchmark answers
//       the selection with that entry's files, as the dialog does after the user's choice.
//       <source dir> is the folder the server serves those files from: every downloaded file is
//       compared with it byte for byte afterwards, so a broken download cannot pass as a fast
//       one. Exit status 0 only when the run succeeded and every file matched.
//       --proxy puts a forwarding proxy of this process between the worker and the server; with
//       a cut above 0 it closes the first connection once it has passed that many bytes of
//       answers (heads included), so that the worker has to continue with a range request.
//       --retry-delay-ms sets the worker's waits before each retry. The worker's download cache
//       follows KABRINO_CACHE and KABRINO_CACHE_DIR as in the program.
//   bench_download --ticker <stop file>
//       Only the 10 ms tick of the main thread, in an otherwise idle process, until the stop
//       file exists: the reference for how long this machine itself keeps a waiting thread
//       from running while another program downloads. It also prints how far the system's
//       Dirty+Writeback rose above where it started (dirty_writeback_peak_rise_kib).
//   bench_download --stick-file <url> <target file> <source file>
//       Downloads one file with kabrino's HTTP client, in a thread of its own, into a StickFile,
//       which paces the write-back to the stick, commits it and reads it back, as the program
//       does: what the stick has acknowledged is read back while the rest arrives
//       (RunningReadBack), the rest after the commit. The main thread samples the file's
//       on-stick figure and the system's Dirty+Writeback every 10 ms. Prints time_s (request to
//       the end of the commit: the stick's last write), transfer_s (to the last byte received),
//       commit_s, longest_progress_stall_s (the longest time the on-stick figure stood still),
//       dirty_writeback_start_kib and dirty_writeback_peak_rise_kib,
//       group_dirty_writeback_peak_kib (see DirtyWatch; -1 without a group), verified_s (request
//       to the end of the read-back), early_readback_mib (read back by the end of the commit),
//       final_readback_s (the read-back after the commit; readback_s is the same), bytes. The
//       file must equal the source byte for byte.
//   bench_download --sha256 <MiB>
//       SHA-256 alone over that much data in memory, in the pieces a download hashes:
//       sha256_MiBps, the best of three passes.
//   bench_download --durable-copy <target dir> <source dir>
//       Copies the source files into the target, each through a temporary that is synced
//       (fdatasync) before it is renamed into place, the file and the folder synced after the
//       rename, the file system at the end, and prints time_s: what making each file durable
//       under its name costs on this disk, as kabrino does it, without network or toolkit.
//
// Printed by a download: time_s (first downloadFileStarted to the end of the run: downloads,
// commits and the read-back of every file), downloads_end_s (the last downloadFileFinished: every
// file downloaded and committed, before the read-back), retry_s (the first retry notice, or -),
// last_writing_s (the last file's last byte received or copied, before its commit),
// from_cache_files (files whose bytes came from the cache), proxy_bytes_after_cut (answer bytes the
// proxy passed on after its cut, or -), files, bytes, peak_rss_kib (VmHWM of this process),
// baseline_rss_kib (VmHWM when the selection is answered), longest_tick_gap_ms and
// longest_tick_gap_at_s (the largest gap between two ticks of a 10 ms timer on the main thread
// while files download, and when it ended), last_progress_s (the last whole-MiB progress
// notification, read-back included), ticks, progress_notifications.

#include "dwthread.h"
#include "httpclient.h"
#include "readback.h"
#include "runfailure.h"
#include "runningreadback.h"
#include "sha256.h"
#include "stickfile.h"
#include "stickfolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A value in kB from /proc/self/status ("VmHWM", "VmRSS"), or -1.
qint64 procStatusKib(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    // The file reports a size of 0, so it is read to its end rather than tested with atEnd().
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Dirty plus Writeback of /proc/meminfo in kB: data that is written but not yet on a disk, for
// the whole system. -1 when it cannot be read.
qint64 dirtyAndWritebackKib()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    qint64 sum = 0;
    int found = 0;
    const QList<QByteArray> lines = meminfo.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("Dirty:") || line.startsWith("Writeback:")) {
            sum += line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
            ++found;
        }
    }
    return found == 2 ? sum : -1;
}

// dirty plus writeback of a cgroup-v1 memory.stat in kB: the data of that group's processes
// alone that waits for a disk. -1 when it cannot be read.
qint64 groupDirtyAndWritebackKib(const QString &statFile)
{
    QFile stat(statFile);
    if (statFile.isEmpty() || !stat.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    qint64 sum = 0;
    const QList<QByteArray> lines = stat.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("dirty ") || line.startsWith("writeback "))
            sum += line.mid(line.indexOf(' ') + 1).toLongLong();
    }
    return sum / 1024;
}

// The highest rise of Dirty+Writeback above its value at construction, sampled by the caller;
// and, when KABRINO_BENCH_MEMCG_STAT names the memory.stat of a memory cgroup that holds the
// writer, that group's own peak, which other work on the machine does not disturb.
class DirtyWatch
{
public:
    DirtyWatch()
        : startKib(dirtyAndWritebackKib()),
          groupStat(QString::fromLocal8Bit(qgetenv("KABRINO_BENCH_MEMCG_STAT")))
    {
    }
    void sample()
    {
        peakRiseKib = qMax(peakRiseKib, dirtyAndWritebackKib() - startKib);
        groupPeakKib = qMax(groupPeakKib, groupDirtyAndWritebackKib(groupStat));
    }
    const qint64 startKib;
    qint64 peakRiseKib = 0;
    qint64 groupPeakKib = -1;

private:
    const QString groupStat;
};

// Compares two files in bounded chunks; returns an empty string when they are equal.
QString compareFiles(const QString &downloaded, const QString &source)
{
    QFile a(downloaded), b(source);
    if (!a.open(QIODevice::ReadOnly))
        return QStringLiteral("missing: %1").arg(downloaded);
    if (!b.open(QIODevice::ReadOnly))
        return QStringLiteral("source missing: %1").arg(source);
    if (a.size() != b.size())
        return QStringLiteral("size %1, expected %2: %3")
            .arg(a.size())
            .arg(b.size())
            .arg(downloaded);
    constexpr qint64 blockBytes = 1024 * 1024;
    std::vector<char> bufA(blockBytes), bufB(blockBytes);
    qint64 offset = 0;
    for (;;) {
        const qint64 n = a.read(bufA.data(), blockBytes);
        const qint64 m = b.read(bufB.data(), blockBytes);
        if (n < 0 || m < 0)
            return QStringLiteral("read error: %1").arg(downloaded);
        if (n != m || std::memcmp(bufA.data(), bufB.data(), size_t(n)) != 0)
            return QStringLiteral("content differs near byte %1: %2").arg(offset).arg(downloaded);
        if (n == 0)
            return QString();
        offset += n;
    }
}

void print(const char *name, const QString &value)
{
    std::printf("%s %s\n", name, qPrintable(value));
}

QString seconds(qint64 ns)
{
    return QString::number(double(ns) / 1e9, 'f', 4);
}

// A 10 ms tick on the calling thread that keeps the largest gap between two ticks while
// counting() holds.
class TickWatch
{
public:
    TickWatch(const QElapsedTimer &clock, std::function<bool()> counting)
        : clock(clock), counting(std::move(counting))
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { onTick(); });
        timer.start();
    }
    void stop() { timer.stop(); }

    qint64 longestGapNs = 0;
    qint64 longestGapEndNs = -1;
    qint64 ticks = 0;

private:
    void onTick()
    {
        const qint64 now = clock.nsecsElapsed();
        if (!counting()) {
            lastNs = -1;
            return;
        }
        if (lastNs >= 0 && now - lastNs > longestGapNs) {
            longestGapNs = now - lastNs;
            longestGapEndNs = now;
        }
        lastNs = now;
        ++ticks;
    }

    const QElapsedTimer &clock;
    std::function<bool()> counting;
    QTimer timer;
    qint64 lastNs = -1;
};

int runTicker(QCoreApplication &app, const QString &stopFile)
{
    QElapsedTimer clock;
    clock.start();
    DirtyWatch dirty;
    TickWatch watch(clock, [&dirty] {
        dirty.sample();
        return true;
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (QFileInfo::exists(stopFile))
            app.quit();
    });
    poll.start(50);
    app.exec();
    watch.stop();
    print("longest_tick_gap_ms", QString::number(double(watch.longestGapNs) / 1e6, 'f', 1));
    print("ticks", QString::number(watch.ticks));
    print("dirty_writeback_peak_rise_kib", QString::number(dirty.peakRiseKib));
    print("group_dirty_writeback_peak_kib", QString::number(dirty.groupPeakKib));
    return 0;
}

int runStickFile(QCoreApplication &app, const QString &url, const QString &target,
                 const QString &source)
{
    const QString targetName = QFileInfo(target).fileName();
    StickFolder folder(QFileInfo(target).path());
    StickFile file(folder, targetName);
    if (!file.open()) {
        std::fprintf(stderr, "bench_download: cannot create %s\n", qPrintable(target));
        return 2;
    }
    RunningReadBack running;
    const RunningReadBack::Id followed = running.follow(file);
    std::atomic<qint64> earlyReadBytes{0};
    QElapsedTimer clock;
    std::atomic<qint64> transferEndNs{-1};
    std::atomic<qint64> commitEndNs{-1};
    std::atomic<bool> succeeded{false};
    QString failure; // written by the worker before it ends
    DirtyWatch dirty;
    clock.start();

    // The file is the worker's from here until the thread has finished.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        HttpClient client;
        int status = 0;
        QObject::connect(&client, &HttpClient::responseHeaderReceived,
                         [&](int code, const QString &) { status = code; });
        const bool error = !client.get(QUrl(url), &file);
        transferEndNs.store(clock.nsecsElapsed());
        if (error || status != 200) {
            failure = QStringLiteral("the download failed (status %1): %2")
                          .arg(status)
                          .arg(transferFailureText(client.failureReport()));
            return;
        }
        if (!file.commit()) {
            failure = QStringLiteral("the commit failed");
            return;
        }
        commitEndNs.store(clock.nsecsElapsed());
        earlyReadBytes.store(running.readSoFar(followed));
        running.committed(followed);
        succeeded.store(true);
    }));

    // The figure a progress display would show, and the longest time it stood still.
    qint64 shown = 0;
    qint64 lastChangeNs = 0;
    qint64 longestStallNs = 0;
    const auto sample = [&](qint64 now) {
        const qint64 value = file.bytesOnStick();
        if (value != shown) {
            longestStallNs = qMax(longestStallNs, now - lastChangeNs);
            lastChangeNs = now;
            shown = value;
        }
    };
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        sample(clock.nsecsElapsed());
        dirty.sample();
    });
    QObject::connect(worker.get(), &QThread::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    tick.start(10);
    worker->start();
    app.exec();
    worker->wait();
    running.release(followed);
    tick.stop();
    if (!succeeded.load()) {
        std::fprintf(stderr, "bench_download: %s\n", qPrintable(failure));
        return 1;
    }
    // The commit's own end is the figure's last move.
    sample(commitEndNs.load());

    const qint64 readStartNs = clock.nsecsElapsed();
    // The file system's own tables go to the stick first, as the program's run does.
    if (const int error = folder.syncFileSystem(); error != 0) {
        std::fprintf(stderr, "bench_download: syncfs failed: %s\n", std::strerror(error));
        return 1;
    }
    const ReadBackResult check =
        running.finish(followed, folder.descriptor(), targetName, file.sha256());
    const qint64 verifiedNs = clock.nsecsElapsed();
    const qint64 readNs = verifiedNs - readStartNs;
    const QString different = compareFiles(target, source);
    if (check != ReadBackResult::Match || !different.isEmpty()) {
        std::fprintf(stderr, "bench_download: the file on the stick is not the served one: %s\n",
                     qPrintable(different.isEmpty() ? QStringLiteral("read-back") : different));
        return 1;
    }
    print("time_s", seconds(commitEndNs.load()));
    print("transfer_s", seconds(transferEndNs.load()));
    print("commit_s", seconds(commitEndNs.load() - transferEndNs.load()));
    print("longest_progress_stall_s", seconds(longestStallNs));
    print("dirty_writeback_start_kib", QString::number(dirty.startKib));
    print("dirty_writeback_peak_rise_kib", QString::number(dirty.peakRiseKib));
    print("group_dirty_writeback_peak_kib", QString::number(dirty.groupPeakKib));
    print("verified_s", seconds(verifiedNs));
    print("early_readback_mib", QString::number(earlyReadBytes.load() / (1024 * 1024)));
    print("final_readback_s", seconds(readNs));
    print("readback_s", seconds(readNs));
    print("bytes", QString::number(file.size()));
    return 0;
}

int runSha256(qint64 mib)
{
    const qint64 bytes = mib * 1024 * 1024;
    QList<quint32> words(bytes / 4);
    QRandomGenerator::global()->fillRange(words.data(), words.size());
    const char *data = reinterpret_cast<const char *>(words.constData());
    // The pieces the client hands to the file.
    constexpr qint64 piece = 256 * 1024;
    qint64 bestNs = -1;
    for (int pass = 0; pass < 3; ++pass) {
        QElapsedTimer clock;
        clock.start();
        Sha256 hash; // what the stick file hashes with
        for (qint64 at = 0; at < bytes; at += piece)
            hash.addData(QByteArrayView(data + at, qMin(piece, bytes - at)));
        const QByteArray result = hash.result();
        const qint64 ns = clock.nsecsElapsed();
        if (result.isEmpty())
            return 1;
        if (bestNs < 0 || ns < bestNs)
            bestNs = ns;
    }
    print("sha256_MiBps", QString::number(double(mib) / (double(bestNs) / 1e9), 'f', 0));
    return 0;
}

// Copies every file of sourceDir into targetDir the way any program must that never names a
// file before its content is on the medium: into a temporary, fdatasync, rename. No network and
// no Qt on the way: the floor that per-file durability sets on this disk.
int runDurableCopy(const QString &targetDir, const QString &sourceDir)
{
    if (!QDir().mkpath(targetDir)) {
        std::fprintf(stderr, "bench_download: cannot create %s\n", qPrintable(targetDir));
        return 2;
    }
    const QStringList names = QDir(sourceDir).entryList(QDir::Files, QDir::Name);
    std::vector<char> buffer(256 * 1024);
    const int folder =
        ::open(QFile::encodeName(targetDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QElapsedTimer clock;
    clock.start();
    for (const QString &name : names) {
        const QByteArray from = QFile::encodeName(sourceDir + QLatin1Char('/') + name);
        const QByteArray to = QFile::encodeName(targetDir + QLatin1Char('/') + name);
        const QByteArray temporary = to + ".part";
        const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
        const int out =
            ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = folder >= 0 && in >= 0 && out >= 0;
        for (ssize_t n = 1; ok && n > 0;) {
            n = ::read(in, buffer.data(), buffer.size());
            ok = n >= 0 && (n == 0 || ::write(out, buffer.data(), size_t(n)) == n);
        }
        // As a stick file makes a file durable under its name: its data, the rename, the
        // file's entry and the folder.
        ok = ok && ::fdatasync(out) == 0 && ::rename(temporary.constData(), to.constData()) == 0 &&
             ::fsync(out) == 0 && ::fsync(folder) == 0;
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ok = ::close(out) == 0 && ok;
        if (!ok) {
            std::fprintf(stderr, "bench_download: cannot copy %s: %s\n", from.constData(),
                         std::strerror(errno));
            return 1;
        }
    }
    if (folder >= 0) {
        ::syncfs(folder);
        ::close(folder);
    }
    print("time_s", seconds(clock.nsecsElapsed()));
    print("files", QString::number(names.size()));
    return 0;
}

// A forwarding proxy on 127.0.0.1 in front of the server. The first connection is closed once
// it has passed cutBytes of answers (0: never), the way a network that drops a connection mid
// file would; later connections pass everything. Each connection has a thread of its own.
class CuttingProxy
{
public:
    CuttingProxy(quint16 serverPort, qint64 cutBytes) : serverPort(serverPort), cutBytes(cutBytes)
    {
    }
    ~CuttingProxy()
    {
        stopping.store(true);
        if (listener >= 0)
            ::shutdown(listener, SHUT_RDWR); // ends the blocking accept()
        if (acceptor.joinable())
            acceptor.join();
        if (listener >= 0)
            ::close(listener);
        std::lock_guard<std::mutex> lock(mutex);
        for (std::thread &connection : connections)
            connection.join();
    }

    // Listens on a free port; false when it cannot.
    bool start()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return false;
        listenPort = ntohs(address.sin_port);
        acceptor = std::thread([this] { acceptLoop(); });
        return true;
    }
    quint16 port() const { return listenPort; }
    // Answer bytes passed on after the cut, over the connections that followed it.
    qint64 bytesAfterCut() const { return afterCut.load(); }
    bool didCut() const { return cut.load(); }

private:
    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void acceptLoop()
    {
        for (bool first = true; !stopping.load(); first = false) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = loopback(serverPort);
            if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr *>(&address),
                                        sizeof address) != 0) {
                ::close(client);
                if (server >= 0)
                    ::close(server);
                continue;
            }
            const qint64 limit = first && cutBytes > 0 ? cutBytes : -1;
            std::lock_guard<std::mutex> lock(mutex);
            connections.emplace_back([this, client, server, limit] {
                forward(client, server, limit);
                ::close(client);
                ::close(server);
            });
        }
    }

    // Copies both ways until either side closes or the answers reach limit (-1: none).
    void forward(int client, int server, qint64 limit)
    {
        std::vector<char> buffer(1024 * 1024);
        qint64 answered = 0;
        const bool afterTheCut = cut.load();
        const auto passOn = [&buffer](int from, int to, qint64 most) -> qint64 {
            const ssize_t n = ::read(from, buffer.data(), size_t(most));
            if (n <= 0)
                return -1;
            for (ssize_t at = 0; at < n;) {
                const ssize_t w = ::write(to, buffer.data() + at, size_t(n - at));
                if (w <= 0)
                    return -1;
                at += w;
            }
            return n;
        };
        while (!stopping.load()) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, 200) < 0 && errno != EINTR)
                return;
            if (fds[0].revents && passOn(client, server, qint64(buffer.size())) < 0)
                return;
            if (fds[1].revents) {
                qint64 most = qint64(buffer.size());
                if (limit >= 0)
                    most = qMin(most, limit - answered);
                const qint64 n = passOn(server, client, most);
                if (n < 0)
                    return;
                answered += n;
                if (afterTheCut)
                    afterCut.fetch_add(n);
                if (limit >= 0 && answered >= limit) {
                    cut.store(true);
                    ::shutdown(client, SHUT_RDWR);
                    return;
                }
            }
        }
    }

    const quint16 serverPort;
    const qint64 cutBytes;
    int listener = -1;
    quint16 listenPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> cut{false};
    std::atomic<qint64> afterCut{0};
    std::thread acceptor;
    std::mutex mutex; // guards connections
    std::vector<std::thread> connections;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--ticker"))
        return runTicker(app, args.at(2));
    if (args.size() == 4 && args.at(1) == QLatin1String("--durable-copy"))
        return runDurableCopy(args.at(2), args.at(3));
    if (args.size() == 5 && args.at(1) == QLatin1String("--stick-file"))
        return runStickFile(app, args.at(2), args.at(3), args.at(4));
    if (args.size() == 3 && args.at(1) == QLatin1String("--sha256") && args.at(2).toLongLong() > 0)
        return runSha256(args.at(2).toLongLong());
    qint64 proxyCut = -1;  // no proxy
    int retryDelayMs = -1; // the worker's own
    QStringList positional = args.mid(1);
    while (positional.size() >= 2 && positional.first().startsWith(QLatin1String("--"))) {
        const QString option = positional.takeFirst();
        bool ok = false;
        const qint64 number = positional.takeFirst().toLongLong(&ok);
        if (!ok || number < 0)
            positional.clear();
        else if (option == QLatin1String("--proxy"))
            proxyCut = number;
        else if (option == QLatin1String("--retry-delay-ms"))
            retryDelayMs = int(number);
        else
            positional.clear();
    }
    if (positional.size() != 3) {
        std::fprintf(stderr,
                     "usage: bench_download [--proxy <cut bytes>] [--retry-delay-ms <ms>]\n"
                     "                      <base url> <target dir> <source dir>\n"
                     "       bench_download --ticker <stop file>\n"
                     "       bench_download --durable-copy <target dir> <source dir>\n"
                     "       bench_download --stick-file <url> <target file> <source file>\n"
                     "       bench_download --sha256 <MiB>\n");
        return 2;
    }
    QUrl baseUrl(positional.at(0));
    const QString targetDir = QDir(positional.at(1)).absolutePath();
    const QString sourceDir = QDir(positional.at(2)).absolutePath();
    if (!QDir().mkpath(targetDir)) {
        std::fprintf(stderr, "bench_download: cannot create %s\n", qPrintable(targetDir));
        return 2;
    }
    std::unique_ptr<CuttingProxy> proxy;
    if (proxyCut >= 0) {
        proxy = std::make_unique<CuttingProxy>(quint16(baseUrl.port(80)), proxyCut);
        if (!proxy->start()) {
            std::fprintf(stderr, "bench_download: the proxy cannot listen\n");
            return 2;
        }
        baseUrl.setPort(proxy->port());
    }

    qputenv("ZOBA_BASE_URL", baseUrl.toString().toUtf8());
    qunsetenv("ZOBA_DEBUG");

    DWThread worker;
    worker.targetPath = targetDir;
    worker.fsType = QStringLiteral("fat");
    if (retryDelayMs >= 0)
        worker.retryDelaysMs = {retryDelayMs, retryDelayMs, retryDelayMs};

    QElapsedTimer clock;
    clock.start();
    // Start, progress and end are stamped in the worker thread, where they happen; everything
    // else reaches the main thread queued, as it reaches the dialog.
    std::atomic<qint64> startNs{-1};
    std::atomic<qint64> lastProgressNs{-1};
    std::atomic<qint64> endNs{-1};
    QObject::connect(
        &worker, &DWThread::downloadFileStarted, &worker,
        [&](const QString &) {
            qint64 unset = -1;
            startNs.compare_exchange_strong(unset, clock.nsecsElapsed());
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &DWThread::updateDownloadProgress, &worker,
        [&] { lastProgressNs.store(clock.nsecsElapsed()); }, Qt::DirectConnection);
    QObject::connect(
        &worker, &QThread::finished, &worker, [&] { endNs.store(clock.nsecsElapsed()); },
        Qt::DirectConnection);
    std::atomic<qint64> downloadsEndNs{-1};
    std::atomic<qint64> retryNs{-1};
    std::atomic<int> fromCacheFiles{0};
    std::atomic<qint64> writingNs{-1};
    QObject::connect(
        &worker, &DWThread::downloadFileFinished, &worker,
        [&](const QString &) { downloadsEndNs.store(clock.nsecsElapsed()); }, Qt::DirectConnection);
    QObject::connect(
        &worker, &DWThread::fileStateChanged, &worker,
        [&](const QString &, int state) {
            if (state == DWThread::Retrying) {
                qint64 unset = -1;
                retryNs.compare_exchange_strong(unset, clock.nsecsElapsed());
            } else if (state == DWThread::Writing) {
                writingNs.store(clock.nsecsElapsed());
            } else if (state == DWThread::CopyingFromCache) {
                ++fromCacheFiles;
            }
        },
        Qt::DirectConnection);

    QString failure;
    qint64 baselineRssKib = -1;
    int fileCount = 0;

    QObject::connect(
        &worker, &DWThread::analyzeFinished, &app,
        [&] {
            if (worker.entries.size() != 1) {
                failure = QStringLiteral("the catalogue holds %1 entries, expected 1")
                              .arg(worker.entries.size());
                worker.cancel(failure);
                return;
            }
            const IndexEntry &entry = worker.entries.first();
            worker.selectedFiles = entry.files;
            fileCount = int(entry.files.size());
            baselineRssKib = procStatusKib("VmHWM");
            worker.confirmSelection(entry.machineId);
        },
        Qt::QueuedConnection);
    // An existing file means the target was not fresh; answering would skew the figures.
    QObject::connect(
        &worker, &DWThread::fileExists, &app,
        [&](const QString &name) {
            failure = QStringLiteral("target not empty: %1 exists").arg(name);
            worker.cancel(failure);
        },
        Qt::QueuedConnection);
    // What the dialog's progress display reads on each notification.
    qint64 progressNotifications = 0;
    int shownMB = 0;
    QObject::connect(
        &worker, &DWThread::updateDownloadProgress, &app,
        [&] {
            ++progressNotifications;
            shownMB = worker.readMB.load();
        },
        Qt::QueuedConnection);

    TickWatch watch(clock, [&] { return startNs.load() >= 0 && endNs.load() < 0; });

    QObject::connect(&worker, &QThread::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // A hung run must not hang the benchmark.
    QTimer::singleShot(20 * 60 * 1000, &app, [&] {
        failure = QStringLiteral("no end after 20 minutes");
        worker.cancel(failure);
    });

    worker.start();
    app.exec();
    worker.wait();
    watch.stop();
    const qint64 peakRssKib = procStatusKib("VmHWM");

    if (failure.isEmpty() && worker.succeeded.load() != 1)
        failure = QStringLiteral("the run failed: %1").arg(worker.errorString);
    if (failure.isEmpty() && startNs.load() < 0)
        failure = QStringLiteral("no file was downloaded");

    // Every listed file must be there and equal to what the server holds.
    qint64 bytes = 0;
    for (auto it = worker.selectedFiles.cbegin();
         failure.isEmpty() && it != worker.selectedFiles.cend(); ++it) {
        const QString name = QFileInfo(it->name).fileName();
        const QString downloaded = targetDir + QLatin1Char('/') + name;
        failure = compareFiles(downloaded, sourceDir + QLatin1Char('/') + name);
        bytes += QFileInfo(downloaded).size();
    }
    // Nothing else may be left beside them (a temporary of a save file, say).
    if (failure.isEmpty()) {
        const QStringList present =
            QDir(targetDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (present.size() != worker.selectedFiles.size() + 1) // and index.xml
            failure = QStringLiteral("%1 entries in the target, expected %2")
                          .arg(present.size())
                          .arg(worker.selectedFiles.size() + 1);
    }
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "bench_download: %s\n", qPrintable(failure));
        return 1;
    }

    const qint64 start = startNs.load();
    print("time_s", seconds(endNs.load() - start));
    print("downloads_end_s", seconds(downloadsEndNs.load() - start));
    print("last_writing_s",
          writingNs.load() < 0 ? QStringLiteral("-") : seconds(writingNs.load() - start));
    print("retry_s", retryNs.load() < 0 ? QStringLiteral("-") : seconds(retryNs.load() - start));
    print("from_cache_files", QString::number(fromCacheFiles.load()));
    print("proxy_bytes_after_cut",
          proxy && proxy->didCut() ? QString::number(proxy->bytesAfterCut()) : QStringLiteral("-"));
    print("files", QString::number(fileCount));
    print("bytes", QString::number(bytes));
    print("peak_rss_kib", QString::number(peakRssKib));
    print("baseline_rss_kib", QString::number(baselineRssKib));
    print("longest_tick_gap_ms", QString::number(double(watch.longestGapNs) / 1e6, 'f', 1));
    print("longest_tick_gap_at_s", seconds(watch.longestGapEndNs - start));
    print("last_progress_s",
          lastProgressNs.load() < 0 ? QStringLiteral("-") : seconds(lastProgressNs.load() - start));
    print("ticks", QString::number(watch.ticks));
    print("progress_notifications", QString::number(progressNotifications));
    return 0;
}
