// The seeded random-fault run: many whole runs of the real worker, driven as the tests drive
// it, against an in-process server whose faults are drawn at random per run, each run checked
// against the invariants of runcheck.h. Not part of the default test suite; see --help.

#include "cataloguetrust.h"
#include "faultplan.h"
#include "faultserver.h"
#include "minisigntool.h"
#include "mount.h"
#include "runcheck.h"
#include "sha256.h"
#include "sticknames.h"
#include "testfiles.h"
#include "workerharness.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <random>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
const QString fillerName = QStringLiteral("filler.bin");
const QString cancelText = QStringLiteral("cancelled by the fault run");
const QString serverRoot = QStringLiteral("/r");

struct Options
{
    quint64 seed = 0;
    int runs = 1000;
    int maxSeconds = 900;
    int runTimeoutMs = 60000;
    int stallMs = 300;
    bool verbose = false;
};

void say(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

QString serverPath(const QString &catalogueName)
{
    if (catalogueName == ServerPool::catalogueName() ||
        catalogueName == ServerPool::signatureName())
        return serverRoot + u'/' + catalogueName;
    return serverRoot + QStringLiteral("/s/v/c/m/") + catalogueName;
}

QString made(const QString &folder)
{
    QDir().mkpath(folder);
    return folder;
}

// A tmpfs mounted for the session, unmounted however it ends.
struct Tmpfs
{
    Tmpfs(const QString &at, const QString &size) : at(at)
    {
        mounted = QProcess::execute(QStringLiteral("mount"),
                                    {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", at}) == 0;
    }
    ~Tmpfs()
    {
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {"-l", at});
    }
    QString at;
    bool mounted = false;
};

// A stick: a small tmpfs of its own where the machine allows mounting one (then it can be
// filled), else a plain folder; seen directly, or through a FUSE file system that passes
// everything through to it (flipfs with no byte to change), as exFAT or NTFS through FUSE are.
class Stick
{
public:
    // flipfs: the FUSE program, or empty for the stick seen directly.
    explicit Stick(const QString &flipfs = QString())
        : backing(dir.filePath(QStringLiteral("backing"))),
          point(flipfs.isEmpty() ? backing : dir.filePath(QStringLiteral("stick"))),
          // Twice the largest run and its other files: a file replaced stays until the new one
          // is whole.
          tmpfs(made(backing), QStringLiteral("128m")),
          fuse(point, {QStringLiteral("fusermount3"), QStringLiteral("-u"), point})
    {
        mounted = tmpfs.mounted;
        if (flipfs.isEmpty())
            return;
        QDir().mkpath(point);
        // A name with a slash is never a file's: nothing changes on the way.
        fuseError = QFile::exists(QStringLiteral("/dev/fuse"))
                        ? fuse.mount(flipfs, {backing, QStringLiteral("no/file"), "0", point})
                        : QStringLiteral("no /dev/fuse");
    }
    QString path() const { return point; }
    bool usable() const { return fuseError.isEmpty(); }
    void clear() const
    {
        for (const QString &name : QDir(point).entryList(QDir::AllEntries | QDir::Hidden |
                                                         QDir::System | QDir::NoDotAndDotDot))
            QFile::remove(QDir(point).filePath(name));
    }
    // Writes a file of the user's own, replacing whatever the stick holds under its name key.
    void writeOwn(const QString &name, const QByteArray &bytes) const
    {
        const QString key = stickNameKey(name);
        for (const QString &other : QDir(point).entryList(QDir::Files | QDir::Hidden))
            if (stickNameKey(other) == key)
                QFile::remove(QDir(point).filePath(other));
        QFile file(QDir(point).filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    // Another program takes the room: only leaveBytes stay free. It writes to the device
    // directly, past FUSE, which would fill it a byte per block.
    void fill(qint64 leaveBytes) const
    {
        struct statvfs info;
        if (::statvfs(QFile::encodeName(backing).constData(), &info) != 0)
            return;
        const qint64 room = qint64(info.f_bavail) * qint64(info.f_frsize) - leaveBytes;
        if (room <= 0)
            return;
        const int fd = ::open(QFile::encodeName(QDir(backing).filePath(fillerName)).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        const off_t end = ::lseek(fd, 0, SEEK_END);
        ::posix_fallocate(fd, end, off_t(room));
        ::close(fd);
    }
    void removeFiller() const { QFile::remove(QDir(backing).filePath(fillerName)); }
    bool mounted = false;
    QString fuseError;

private:
    QTemporaryDir dir;
    QString backing;
    QString point;
    // FUSE goes before the tmpfs below it.
    Tmpfs tmpfs;
    Mount fuse;
};

// The keys of a build that trusts signed catalogues, made for the session; and the signature
// each run's plan asks for.
class Signer
{
public:
    Signer()
    {
        if (!MinisignTool::available() || !dir.isValid())
            return;
        ourKey = MinisignTool::generate(dir.path(), QStringLiteral("ours"));
        otherKey = MinisignTool::generate(dir.path(), QStringLiteral("other"));
    }
    bool usable() const { return !ourKey.isEmpty() && !otherKey.isEmpty(); }
    QString trustedKey() const { return ourKey; }
    // Where the worker keeps the highest serial it has seen.
    QString settingsFile() const { return dir.filePath(QStringLiteral("settings.ini")); }
    qint64 highestSerial() const { return CatalogueSerialMemory(settingsFile()).highest(); }

    // index.xml.minisig for the catalogue as the plan says; empty when minisign failed.
    QByteArray signatureFor(const QByteArray &catalogue, const SigningPlan &plan) const
    {
        using Kind = SigningPlan::Kind;
        if (plan.kind == Kind::Garbage)
            return "untrusted comment: not a signature\nRWQ" + catalogue.toBase64().left(60) + "\n";
        const QString file = dir.filePath(QStringLiteral("signed.xml"));
        const QString signature = file + QStringLiteral(".minisig");
        // A signature over what was meant to be served, not what is.
        if (!writeFileBytes(file, plan.kind == Kind::Tampered ? catalogue + "<!-- -->" : catalogue))
            return QByteArray();
        const QString expires = plan.kind == Kind::Expired ? QStringLiteral("2001-01-01T00:00:00Z")
                                                           : QStringLiteral("2099-01-01T00:00:00Z");
        const QString key = dir.filePath(plan.kind == Kind::OtherKey ? QStringLiteral("other.key")
                                                                     : QStringLiteral("ours.key"));
        QFile::remove(signature);
        if (!MinisignTool::sign(
                key, file, signature,
                QStringLiteral("serial=%1 expires=%2").arg(plan.serial).arg(expires),
                plan.kind == Kind::Legacy))
            return QByteArray();
        return readFileBytes(signature);
    }

private:
    QTemporaryDir dir;
    QString ourKey;
    QString otherKey;
};

// A failure's text with the stick's folder and every number taken out: the kind of failure.
QString failureKind(const QString &text, const QString &stickPath)
{
    QString kind = text.section(u'\n', 0, 0);
    kind.replace(stickPath, QStringLiteral("<stick>"));
    kind.replace(QRegularExpression(QStringLiteral("[0-9]+(\\.[0-9]+)?")), QStringLiteral("N"));
    return kind;
}

struct Tally
{
    int runs = 0;
    int successes = 0;
    int cancelled = 0;
    QMap<QString, int> failures; // by the text's first line
    QMap<QString, int> byCause;  // violations by their likely cause
    int violations = 0;
    int wrongSuccesses = 0; // runs that succeeded with a violation
    int hangs = 0;          // runs that did not end within their bound
    // The newer paths as drawn: runs, and successes among them.
    QMap<QString, QPair<int, int>> drawn;
    qint64 slowestMs = 0;
    int slowestRun = -1;
};

// Damages one file of the cache on its disk (an entry's bytes or its record), as a crash or a
// bad sector would: one byte changed, the end cut off, or bytes added.
void damageCacheEntry(const QString &folder, quint64 pick)
{
    const QStringList entries =
        QDir(folder).entryList({"*.data", "*.meta"}, QDir::Files, QDir::Name);
    if (entries.isEmpty())
        return;
    QFile file(QDir(folder).filePath(entries.at(int(pick % quint64(entries.size())))));
    if (!file.open(QIODevice::ReadWrite))
        return;
    const qint64 size = file.size();
    switch (pick / 7 % 3) {
    case 0:
        if (size > 0 && file.seek(qint64(pick % quint64(size)))) {
            char byte = 0;
            file.peek(&byte, 1);
            file.write(QByteArray(1, char(byte ^ 0x20)));
        }
        break;
    case 1:
        file.resize(size / 2);
        break;
    default:
        file.seek(size);
        file.write("appended");
        break;
    }
}

// Puts other bytes under the stick's file for a catalogue name, through a new file renamed over
// it, as another program would; returns them (empty when there is no such file).
QByteArray intrude(const QString &stickPath, const QString &catalogueName)
{
    const QString key = stickNameKey(localFileName(catalogueName));
    for (const QString &name : QDir(stickPath).entryList(QDir::Files)) {
        if (stickNameKey(name) != key)
            continue;
        const QByteArray bytes = "another program's " + name.toUtf8();
        const QString temporary = QDir(stickPath).filePath(QStringLiteral("intruder.tmp"));
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QByteArray();
        file.close();
        if (::rename(QFile::encodeName(temporary).constData(),
                     QFile::encodeName(QDir(stickPath).filePath(name)).constData()) != 0)
            return QByteArray();
        return bytes;
    }
    return QByteArray();
}

// One run of the worker as the dialog drives it; returns false when it did not end in time
// even after a cancel (then nothing more can be run in this process).
bool runOnce(const Options &options, const RunPlan &plan, const Stick &stick, const Signer &signer,
             const QString &serverUrl, const QString &cacheFolder, WorkerHarness &h,
             RunOutcome *outcome, QMap<QString, QByteArray> *intruded)
{
    qputenv("ZOBA_BASE_URL", (serverUrl + serverRoot).toUtf8());
    qunsetenv("ZOBA_DEBUG");
    qputenv("KABRINO_CACHE", plan.cacheOn ? "1" : "0");
    qputenv("KABRINO_CACHE_DIR", cacheFolder.toUtf8());
    if (plan.cacheLimit >= 0)
        qputenv("KABRINO_CACHE_MAX", QByteArray::number(plan.cacheLimit));
    else
        qunsetenv("KABRINO_CACHE_MAX");
    h.answers = plan.answers;
    h.autoAnswer = 1; // a question beyond those drawn is answered Skip
    h.worker.targetPath = stick.path();
    h.worker.fsType = QStringLiteral("fat");
    h.worker.stallTimeoutMs = options.stallMs;
    h.worker.retryDelaysMs = {0, 0, 0};
    // A build with a key, or one without.
    h.worker.catalogueTrust.keys = plan.signing.kind == SigningPlan::Kind::Unsigned
                                       ? QStringList()
                                       : QStringList{signer.trustedKey()};
    h.worker.catalogueTrust.settingsFile = signer.settingsFile();

    // Cancels and fills at a moment of the worker's own, in its thread, as it gets there.
    std::atomic<int> started{0}, inState{0}, verifying{0};
    QObject::connect(&h.worker, &DWThread::downloadFileStarted, [&](const QString &) {
        const int n = ++started;
        if (plan.cancel.kind == CancelPlan::Kind::AtStarted && n == plan.cancel.nth)
            h.worker.cancel(cancelText);
        if (plan.fill.kind == FillPlan::Kind::AtStarted && n == plan.fill.nth)
            stick.fill(plan.fill.leaveBytes);
    });
    QObject::connect(&h.worker, &DWThread::fileStateChanged, [&](const QString &row, int state) {
        if (plan.cancel.kind == CancelPlan::Kind::AtState && state == plan.cancel.state &&
            ++inState == plan.cancel.nth)
            h.worker.cancel(cancelText);
        if (plan.intrudeAtVerifying > 0 && state == DWThread::Verifying &&
            ++verifying == plan.intrudeAtVerifying) {
            const QByteArray bytes = intrude(stick.path(), row);
            if (!bytes.isEmpty())
                intruded->insert(stickNameKey(localFileName(row)), bytes);
        }
    });

    QElapsedTimer clock;
    clock.start();
    h.worker.start();
    bool selected = false;
    bool cancelSent = false;
    while (!h.worker.isFinished() && clock.elapsed() < options.runTimeoutMs) {
        if (!selected && h.sawEvent(QStringLiteral("analyzeFinished"))) {
            selected = true;
            if (!h.worker.entries.isEmpty())
                h.worker.selectedFiles = h.worker.entries.first().files;
            h.worker.confirmSelection(QStringLiteral("m"));
        }
        if (!cancelSent && plan.cancel.kind == CancelPlan::Kind::AfterMs &&
            clock.elapsed() >= plan.cancel.ms) {
            cancelSent = true;
            h.worker.cancel(cancelText);
        }
        QTest::qWait(1);
    }
    outcome->ended = h.worker.isFinished();
    if (!outcome->ended) {
        h.worker.cancel(cancelText);
        if (!h.waitForEnd(15000))
            return false;
    }
    h.waitForEnd(0);
    outcome->succeeded = h.worker.succeeded.load() == 1;
    outcome->errorString = h.worker.errorString;
    return true;
}

// What the run may leave on the stick, from the plan, the answers given and what the server
// held during the run.
RunExpectation expectationOf(const RunPlan &plan, const FaultServer &server,
                             const StickSnapshot &before, const WorkerHarness &h,
                             const QMap<QString, QByteArray> &intruded)
{
    RunExpectation expected;
    expected.intruded = intruded;
    expected.catalogue = plan.catalogue;
    expected.cacheOn = plan.cacheOn;
    expected.machine = "m";
    expected.fsType = "fat";
    expected.ignoredKeys.insert(stickNameKey(fillerName));
    // What must be refused, and what it may still change: a catalogue whose signature does
    // not hold changes nothing; an entry the verified catalogue cannot make, only index.xml.
    if (plan.signing.refused()) {
        expected.mustBeRefused = QLatin1String(signingName(plan.signing.kind));
    } else {
        if (plan.files.isEmpty())
            expected.mustBeRefused = QStringLiteral("an entry with no files");
        else if (plan.uncoveredFile)
            expected.mustBeRefused = QStringLiteral("a signed entry with a file without sha256 "
                                                    "or size");
        expected.mayChangeWhenRefused.insert(stickNameKey(ServerPool::catalogueName()));
    }

    ExpectedFile catalogue;
    catalogue.catalogueName = ServerPool::catalogueName();
    catalogue.key = stickNameKey(catalogue.catalogueName);
    catalogue.writable = true;
    catalogue.withSha256 = true; // one version only: nothing else may stand under its name
    catalogue.acceptable = {plan.catalogue};
    expected.files.append(catalogue);

    for (const CatalogueItem &item : plan.files) {
        ExpectedFile file;
        file.catalogueName = item.name;
        file.key = stickNameKey(localFileName(item.name));
        const int asked = h.questions.indexOf(item.name);
        const int answer = asked < 0 ? -1 : plan.answers.value(asked, 1);
        file.writable = !before.files.contains(file.key) || answer == 0;
        file.withSha256 = item.withSha256;
        file.withSize = item.withSize;
        file.bootConfig = file.key == stickNameKey(QStringLiteral("boot.cfg"));
        const ServedFile served = server.file(serverPath(item.name));
        file.history = served.history;
        file.duringRun = served.duringRun;
        for (const FileVersion &v : served.history) {
            const bool meant = item.withSha256
                                   ? Sha256::hash(v.bytes).toHex() == item.sha256Hex
                                   : served.duringRun.contains(v.id) &&
                                         (!item.withSize || v.bytes.size() == item.size);
            if (meant && !file.acceptable.contains(v.bytes))
                file.acceptable.append(v.bytes);
        }
        expected.files.append(file);
    }
    return expected;
}

// The checker must see what it is there to see: a few made-up stick states it must flag, and
// one it must pass.
bool checkTheChecker()
{
    FileVersion old{1, "0123456789", "\"a\"", QByteArray()};
    FileVersion pinned{2, "abcdefghij", "\"a\"", QByteArray()};
    ExpectedFile file;
    file.catalogueName = "a.img";
    file.key = stickNameKey("a.img");
    file.writable = true;
    file.acceptable = {pinned.bytes};
    file.history = {old, pinned};
    file.duringRun = {1, 2};
    RunExpectation run;
    run.catalogue = "catalogue";
    run.files = {file};
    StickSnapshot before;
    before.files.insert(stickNameKey("keep.txt"), {"keep.txt", "kept"});
    StickSnapshot good = before;
    good.files.insert(file.key, {"a.img", pinned.bytes});
    const RunOutcome success{true, true, QString()};
    const RunOutcome failure{true, false, QStringLiteral("failed")};

    bool ok = checkRun(before, good, run, success).isEmpty();
    StickSnapshot spliced = before;
    spliced.files.insert(file.key, {"a.img", "01234fghij"});
    const QList<Violation> splice = checkRun(before, spliced, run, success);
    ok = ok && splice.size() == 1 && splice.first().cause == causeUncheckedSplice;
    StickSnapshot lost = good;
    lost.files.remove(stickNameKey("keep.txt"));
    ok = ok && checkRun(before, lost, run, failure).size() == 1;
    StickSnapshot cutShort = before;
    cutShort.files.insert(file.key, {"a.img", "abcde"});
    ok = ok && checkRun(before, cutShort, run, failure).size() == 1;
    StickSnapshot leftOver = before;
    leftOver.temporaries << ".kabrino-1.tmp";
    ok = ok && checkRun(before, leftOver, run, failure).size() == 1;
    ok = ok && checkRun(before, before, run, RunOutcome{false, false, "x"}).size() == 1;
    ok = ok && checkRun(before, before, run, RunOutcome{true, false, QString()}).size() == 1;
    // A run that must be refused: no success, and nothing changed but what it may change.
    RunExpectation refused = run;
    refused.mustBeRefused = QStringLiteral("made up");
    ExpectedFile catalogue;
    catalogue.catalogueName = "index.xml";
    catalogue.key = stickNameKey("index.xml");
    catalogue.writable = true;
    catalogue.withSha256 = true;
    catalogue.acceptable = {"catalogue"};
    refused.files.append(catalogue);
    refused.mayChangeWhenRefused.insert(catalogue.key);
    StickSnapshot withCatalogue = before;
    withCatalogue.files.insert(stickNameKey("index.xml"), {"index.xml", "catalogue"});
    ok = ok && checkRun(before, withCatalogue, refused, failure).isEmpty();
    const QList<Violation> succeeded = checkRun(before, withCatalogue, refused, success);
    ok = ok && !succeeded.isEmpty() && succeeded.first().what.startsWith("a success where");
    const QList<Violation> written = checkRun(before, good, refused, failure);
    ok = ok && written.size() == 1 && written.first().cause == causeRefusalWrites;
    StickSnapshot keepChanged = before;
    keepChanged.files[stickNameKey("keep.txt")].bytes = "changed";
    ok = ok && checkRun(before, keepChanged, refused, failure).size() == 2;
    return ok;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Whole runs of the worker against a server whose faults are drawn at random per run; "
        "every run is checked: no wrong success, no lost file, nothing half-written, no hang. "
        "A failure names its seed and run; --seed N --runs M replays the runs up to it.");
    parser.addHelpOption();
    parser.addOption({"seed", "The session's seed (default: a random one, printed).", "N"});
    parser.addOption({"runs", "How many runs (default 1000).", "M"});
    parser.addOption({"max-seconds", "Stop starting runs after this long (default 900).", "S"});
    parser.addOption({"run-timeout-ms", "A run that takes longer hangs (default 60000).", "MS"});
    parser.addOption({"stall-ms", "The worker's stall timeout (default 300).", "MS"});
    parser.addOption({"verbose", "Print every run's plan and ending."});
    parser.process(app);

    Options options;
    const auto number = [&parser](const char *name, qint64 fallback) {
        bool ok = true;
        const qint64 value = parser.isSet(name) ? parser.value(name).toLongLong(&ok) : fallback;
        if (!ok || value < 0) {
            std::fprintf(stderr, "kabrino_faultrun: --%s needs a number\n", name);
            std::exit(2);
        }
        return value;
    };
    if (parser.isSet("seed")) {
        bool ok = false;
        options.seed = parser.value("seed").toULongLong(&ok);
        if (!ok) {
            std::fprintf(stderr, "kabrino_faultrun: --seed needs a number\n");
            return 2;
        }
    } else {
        std::random_device device;
        options.seed = (quint64(device()) << 32 | device()) % 1000000000000ULL;
    }
    options.runs = int(number("runs", options.runs));
    options.maxSeconds = int(number("max-seconds", options.maxSeconds));
    options.runTimeoutMs = int(number("run-timeout-ms", options.runTimeoutMs));
    options.stallMs = int(number("stall-ms", options.stallMs));
    options.verbose = parser.isSet("verbose");

    if (!checkTheChecker()) {
        say("kabrino_faultrun: the invariant check misses a made-up fault; nothing run");
        return 3;
    }

    const QString app_ = QStringLiteral("kabrino_faultrun");
    say(QStringLiteral("%1: seed %2, up to %3 runs, at most %4 s (replay: %1 --seed %2 --runs %3)")
            .arg(app_)
            .arg(options.seed)
            .arg(options.runs)
            .arg(options.maxSeconds));

    LoopbackServer loopback;
    FaultServer server(loopback);
    Stick plainStick;
    if (!plainStick.mounted)
        say("# no tmpfs could be mounted: the stick is a plain folder and never fills");
#ifdef KABRINO_FLIPFS
    Stick fuseStick(QStringLiteral(KABRINO_FLIPFS));
#else
    Stick fuseStick(QStringLiteral("kabrino_flipfs"));
    fuseStick.fuseError = QStringLiteral("built without libfuse3");
#endif
    if (!fuseStick.usable())
        say("# no FUSE stick (" + fuseStick.fuseError + "): every run writes to the plain one");
    const Signer signer;
    if (!signer.usable())
        say("# no minisign: every catalogue is unsigned");
    QSet<QString> skipped{stickNameKey(fillerName)};
    QTemporaryDir cache;
    ServerPool pool;
    Tally tally;
    QElapsedTimer total;
    total.start();

    for (int run = 0; run < options.runs; ++run) {
        if (total.elapsed() > qint64(options.maxSeconds) * 1000) {
            say(QStringLiteral("# time is up after %1 runs").arg(run));
            break;
        }
        DrawLimits limits;
        limits.stickFills = plainStick.mounted && (!fuseStick.usable() || fuseStick.mounted);
        limits.fuseStick = fuseStick.usable();
        limits.signing = signer.usable();
        limits.highestSerial = signer.highestSerial();
        const RunPlan plan = pool.draw(options.seed, run, limits);
        const Stick &stick = plan.fuseStick ? fuseStick : plainStick;
        if (pool.files.contains(ServerPool::signatureName())) {
            QByteArray &signature = pool.files[ServerPool::signatureName()].history.last().bytes;
            signature = signer.signatureFor(plan.catalogue, plan.signing);
            if (signature.isEmpty()) {
                say(QStringLiteral("kabrino_faultrun: minisign failed at run %1").arg(run));
                return 3;
            }
        } else {
            server.removeFile(serverPath(ServerPool::signatureName()));
        }
        for (auto it = pool.files.cbegin(); it != pool.files.cend(); ++it)
            server.setFile(serverPath(it.key()), *it);
        const QString description = plan.describe(pool.files);

        if (plan.stick == RunPlan::Stick::Fresh)
            stick.clear();
        stick.removeFiller();
        for (const auto &own : plan.ownFiles)
            stick.writeOwn(own.first, own.second);
        if (plan.fill.kind == FillPlan::Kind::BeforeRun)
            stick.fill(plan.fill.leaveBytes);
        if (plan.damageCache)
            damageCacheEntry(cache.path(), plan.damagePick);
        const StickSnapshot before = takeSnapshot(stick.path(), skipped);

        WorkerHarness h;
        RunOutcome outcome;
        QMap<QString, QByteArray> intruded;
        QElapsedTimer clock;
        clock.start();
        const bool stopped = runOnce(options, plan, stick, signer, loopback.baseUrl(), cache.path(),
                                     h, &outcome, &intruded);
        const qint64 ms = clock.elapsed();
        if (!stopped) {
            say(QStringLiteral("FAIL seed %1 run %2: the worker did not end even after a cancel; "
                               "replay: %3 --seed %1 --runs %4\n  %5")
                    .arg(options.seed)
                    .arg(run)
                    .arg(app_)
                    .arg(run + 1)
                    .arg(description));
            std::fflush(stdout);
            ::_exit(1); // a worker thread still runs: nothing can be torn down safely
        }
        const StickSnapshot after = takeSnapshot(stick.path(), skipped);
        const RunExpectation expected = expectationOf(plan, server, before, h, intruded);
        const QList<Violation> violations = checkRun(before, after, expected, outcome);
        for (auto it = pool.files.begin(); it != pool.files.end(); ++it) {
            const ServedFile served = server.file(serverPath(it.key()));
            it->history = served.history;
        }
        pool.trimLargeHistories();
        stick.removeFiller();

        ++tally.runs;
        if (outcome.succeeded && !violations.isEmpty())
            ++tally.wrongSuccesses;
        if (!outcome.ended)
            ++tally.hangs;
        const auto count = [&](const QString &path) {
            ++tally.drawn[path].first;
            if (outcome.succeeded)
                ++tally.drawn[path].second;
        };
        if (plan.fuseStick)
            count(QStringLiteral("on the FUSE stick"));
        if (plan.signing.kind == SigningPlan::Kind::Good)
            count(QStringLiteral("signed"));
        else if (plan.signing.refused())
            count(QStringLiteral("with a signature that must not hold"));
        if (plan.uncoveredFile)
            count(QStringLiteral("signed, a file without sha256 or size"));
        if (plan.files.isEmpty())
            count(QStringLiteral("with an entry with no files"));
        qint64 bytes = 0;
        for (const CatalogueItem &item : plan.files)
            bytes += pool.files.value(item.name).history.last().bytes.size();
        // Past the read-back's margin: a part is read while the run still writes.
        if (bytes > 33 * 1024 * 1024)
            count(QStringLiteral("with more than 33 MiB of files"));
        if (outcome.succeeded)
            ++tally.successes;
        else if (outcome.errorString == cancelText ||
                 outcome.errorString == QLatin1String("Download process is canceled"))
            ++tally.cancelled;
        else
            ++tally.failures[failureKind(outcome.errorString, stick.path())];
        if (ms > tally.slowestMs) {
            tally.slowestMs = ms;
            tally.slowestRun = run;
        }
        const QString ending =
            outcome.succeeded ? QStringLiteral("success") : "failed: " + outcome.errorString;
        if (options.verbose)
            say(QStringLiteral("run %1 (%2 ms): %3\n  -> %4")
                    .arg(run)
                    .arg(ms)
                    .arg(description, ending));
        for (const Violation &v : violations) {
            if (!v.cause.isEmpty())
                ++tally.byCause[v.cause];
            ++tally.violations;
            say(QStringLiteral("%1 seed %2 run %3: %4%5; replay: %6 --seed %2 --runs %7\n"
                               "  %8\n  -> %9")
                    .arg("FAIL")
                    .arg(options.seed)
                    .arg(run)
                    .arg(v.what, v.cause.isEmpty() ? QString() : " [" + v.cause + "]", app_)
                    .arg(run + 1)
                    .arg(description, ending));
        }
    }

    say(QStringLiteral("%1: seed %2, %3 runs in %4 s (slowest %5 ms, run %6): %7 successes, %8 "
                       "cancelled, %9 other failures")
            .arg(app_)
            .arg(options.seed)
            .arg(tally.runs)
            .arg(double(total.elapsed()) / 1000.0, 0, 'f', 1)
            .arg(tally.slowestMs)
            .arg(tally.slowestRun)
            .arg(tally.successes)
            .arg(tally.cancelled)
            .arg(tally.runs - tally.successes - tally.cancelled));
    for (auto it = tally.failures.cbegin(); it != tally.failures.cend(); ++it)
        say(QStringLiteral("#   %1 x %2").arg(it.value(), 4).arg(it.key()));
    for (auto it = tally.byCause.cbegin(); it != tally.byCause.cend(); ++it)
        say(QStringLiteral("# likely cause: %1 x %2").arg(it.value(), 4).arg(it.key()));
    for (auto it = tally.drawn.cbegin(); it != tally.drawn.cend(); ++it)
        say(QStringLiteral("# drawn: %1 runs %2, %3 of them successes")
                .arg(it.value().first, 4)
                .arg(it.key())
                .arg(it.value().second));
    say(QStringLiteral("%1: %2 wrong successes, %3 hangs, %4 violations in all")
            .arg(app_)
            .arg(tally.wrongSuccesses)
            .arg(tally.hangs)
            .arg(tally.violations));
    say(tally.violations == 0
            ? QStringLiteral("%1: every invariant held").arg(app_)
            : QStringLiteral("%1: %2 violations").arg(app_).arg(tally.violations));
    return tally.violations == 0 ? 0 : 1;
}
