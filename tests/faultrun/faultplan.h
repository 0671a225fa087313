#pragma once

#include "faultserver.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// A small, seedable generator (splitmix64): the same seed draws the same runs on every machine.
class Rng
{
public:
    explicit Rng(quint64 seed) : state(seed) {}
    quint64 next()
    {
        quint64 z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    int below(int n) { return n <= 0 ? 0 : int(next() % quint64(n)); }
    bool chance(double p) { return unit() < p; }
    double unit() { return double(next() >> 11) / double(1ULL << 53); }
    QByteArray bytes(qint64 count);

private:
    quint64 state;
};

// The run's seed, from the session's seed and the run's number: every run draws from a stream
// of its own, so a replay draws the same faults whatever earlier runs did.
quint64 runSeed(quint64 sessionSeed, int run);

// One file of the run's catalogue.
struct CatalogueItem
{
    QString name; // as the catalogue gives it
    bool withSha256 = false;
    bool withSize = false;
    int namedVersion = 0; // the version whose sha256 and size the catalogue gives
    QByteArray sha256Hex;
    qint64 size = 0;
};

// Where and when the run is cancelled.
struct CancelPlan
{
    enum class Kind
    {
        None,
        AfterMs,  // a moment after the start
        AtState,  // the n-th time a row enters a state (a DWThread::FileState)
        AtStarted // the n-th file starts
    } kind = Kind::None;
    int ms = 0;
    int state = 0;
    int nth = 1;
};

// Whether and when something else fills the stick, leaving `leaveBytes` free.
struct FillPlan
{
    enum class Kind
    {
        None,
        BeforeRun,
        AtStarted // when the n-th file starts
    } kind = Kind::None;
    int nth = 1;
    qint64 leaveBytes = 0;
};

// Whether the catalogue is signed for a worker that trusts a key, and how its signature fails.
struct SigningPlan
{
    enum class Kind
    {
        Unsigned, // a worker without keys: the catalogue is taken as it comes
        Good,     // signed by the trusted key with a serial not below the highest seen
        Missing,  // no index.xml.minisig on the server
        OtherKey, // signed by a key the worker does not trust
        Tampered, // the signature of other bytes than the catalogue served
        Legacy,   // minisign's old form, which signs the file itself
        Expired,  // its trusted comment names an expiry in the past
        Replayed, // a serial below the highest this computer has seen
        Garbage,  // not minisign's format at all
    } kind = Kind::Unsigned;
    qint64 serial = 0;
    // Whether a run with it must be refused before anything on the stick changes.
    bool refused() const { return kind != Kind::Unsigned && kind != Kind::Good; }
};
const char *signingName(SigningPlan::Kind kind);

struct RunPlan
{
    int run = 0;
    quint64 seed = 0;
    bool cacheOn = false;
    qint64 cacheLimit = -1; // KABRINO_CACHE_MAX for the run; -1: the default
    enum class Stick
    {
        Fresh,   // empty
        Kept,    // as the last run left it
        OwnFiles // as the last run left it, with files of the user's own under the entry's names
    } stick = Stick::Fresh;
    QList<CatalogueItem> files;
    QByteArray catalogue;
    QList<int> answers; // to the overwrite questions in turn: 0 OverWrite, 1 Skip, 2 Cancel
    CancelPlan cancel;
    FillPlan fill;
    // One entry of the cache damaged on its disk before the run (which one and how: the pick).
    bool damageCache = false;
    quint64 damagePick = 0;
    // Another program puts other bytes under the n-th file read back, as the read-back begins.
    int intrudeAtVerifying = 0;
    // The user's own files written before the run: name and bytes.
    QList<QPair<QString, QByteArray>> ownFiles;
    // The run writes to the stick behind FUSE instead of the plain one.
    bool fuseStick = false;
    SigningPlan signing;
    // A signed catalogue whose entry has a file without sha256 or size: refused, naming it.
    bool uncoveredFile = false;
    QString describe(const QHash<QString, ServedFile> &served) const;
};

// What the pool may draw on the machine the run goes on.
struct DrawLimits
{
    bool stickFills = false;   // the stick is small enough to fill (an endless body may come)
    bool fuseStick = false;    // a FUSE stick is there
    bool signing = false;      // catalogues can be signed (minisign is there)
    qint64 highestSerial = -1; // the highest serial the worker has remembered so far
};

// The server's files across runs, by catalogue name; the catalogue itself under "index.xml".
class ServerPool
{
public:
    // Draws run `run`'s plan: the changes on the server since the last run, the catalogue, the
    // faults of every request and what the user and the machine do; updates the pool's files.
    RunPlan draw(quint64 sessionSeed, int run, const DrawLimits &limits);
    // Drops all but the last few versions of the large files: their bytes add up fast, and
    // only the versions a run can still be served or named matter to its check.
    void trimLargeHistories();
    QHash<QString, ServedFile> files;

    static QString catalogueName() { return QStringLiteral("index.xml"); }
    static QString signatureName() { return QStringLiteral("index.xml.minisig"); }
    // Files of tens of MiB, so that the read-back during the download reads some of them early
    // (it reads only what lies 32 MiB behind the writer).
    static bool isLarge(const QString &name);

private:
    FileVersion makeVersion(Rng &rng, const QString &name, const FileVersion *previous,
                            bool sameValidators, bool sameSize);
    // endless: a body without end may be drawn (the stick is small enough to fill at once).
    ServedFile &planFile(Rng &rng, const QString &name, bool mayCutUndelimited, bool endless);
    int lastVersion = 0;
};
