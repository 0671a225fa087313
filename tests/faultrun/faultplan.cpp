#include "faultplan.h"

#include "dwthread.h"
#include "sha256.h"

#include <QDateTime>
#include <QLocale>

#include <cstring>

namespace {
const QStringList dataNames{"a.img", "b.bin", "c.dat", "d.txt"};
// boot.cfg mostly under its own name, sometimes under one that lands on it all the same.
const QStringList bootNames{"boot.cfg", "boot.cfg", "boot.cfg", "boot.cfg",
                            "boot.cfg", "boot.cfg", "BOOT.CFG", "cfg/boot.cfg"};

Fault drawFault(Rng &rng, bool endless)
{
    static const struct
    {
        Fault fault;
        int weight;
    } table[] = {
        {Fault::CutShort, 20},   {Fault::Reset, 15},     {Fault::Stall, 8},
        {Fault::CloseAtOnce, 9}, {Fault::NoLength, 7},   {Fault::NoLengthCut, 7},
        {Fault::Chunked, 5},     {Fault::ChunkedCut, 7}, {Fault::Trickle, 4},
        {Fault::Status503, 9},   {Fault::Status500, 2},  {Fault::Status404, 1},
        {Fault::HeadStall, 3},   {Fault::WrongRange, 5}, {Fault::Endless, 1},
    };
    int total = 0;
    for (const auto &row : table)
        total += row.weight;
    int pick = rng.below(total);
    for (const auto &row : table) {
        if (pick < row.weight)
            return row.fault == Fault::Endless && !endless ? Fault::CutShort : row.fault;
        pick -= row.weight;
    }
    return Fault::None;
}

// How many answers of a file in a run are faulty: mostly none, now and then more than the
// client's retries.
int drawFaultCount(Rng &rng)
{
    const double p = rng.unit();
    return p < 0.55 ? 0 : p < 0.75 ? 1 : p < 0.87 ? 2 : p < 0.95 ? 3 : 4;
}

constexpr qint64 MiB = 1024 * 1024;
const QString bigName = QStringLiteral("big.img");
const QString midName = QStringLiteral("mid.bin");

qint64 drawSize(Rng &rng, const QString &name)
{
    // big.img alone reaches past the read-back's margin with its head; mid.bin before it is
    // read early whole. Both and the run's other files fit the stick twice over, as a
    // replacement needs while the old file stays until the new one is whole.
    if (name == bigName)
        return 33 * MiB + rng.below(int(11 * MiB));
    if (name == midName)
        return 4 * MiB + rng.below(int(6 * MiB));
    const double p = rng.unit();
    if (p < 0.03)
        return 0;
    if (p < 0.33)
        return 1 + rng.below(200);
    if (p < 0.73)
        return 1024 + rng.below(255 * 1024);
    return 1024 * 1024 + rng.below(1536 * 1024);
}

QByteArray lastModifiedText(int version)
{
    const QDateTime at =
        QDateTime(QDate(2026, 6, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(version) * 7);
    return QLocale::c().toString(at, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

// A boot.cfg with the markers for machine "m", different in every version.
QByteArray bootText(Rng &rng, int version)
{
    QByteArray text = "timeout 5\n#kernel (fat)/vmlinuz\n#args mach=m quiet\nargs mach=n quiet\n";
    text += "# build " + QByteArray::number(version) + "\n";
    const int lines = rng.below(20);
    for (int i = 0; i < lines; ++i)
        text += "# " + rng.bytes(1 + rng.below(40)).toHex() + "\n";
    return text;
}
// Files the server changes; the catalogue and its signature are made anew for every run.
bool changesOnServer(const QString &name)
{
    return name != ServerPool::catalogueName() && name != ServerPool::signatureName();
}
} // namespace

const char *signingName(SigningPlan::Kind kind)
{
    switch (kind) {
    case SigningPlan::Kind::Unsigned:
        return "unsigned";
    case SigningPlan::Kind::Good:
        return "signed";
    case SigningPlan::Kind::Missing:
        return "signature missing";
    case SigningPlan::Kind::OtherKey:
        return "signed by another key";
    case SigningPlan::Kind::Tampered:
        return "signature of other bytes";
    case SigningPlan::Kind::Legacy:
        return "signature in the old form";
    case SigningPlan::Kind::Expired:
        return "signature expired";
    case SigningPlan::Kind::Replayed:
        return "an older serial";
    case SigningPlan::Kind::Garbage:
        return "signature not minisign's";
    }
    return "?";
}

bool ServerPool::isLarge(const QString &name)
{
    return name == bigName || name == midName;
}

void ServerPool::trimLargeHistories()
{
    for (auto it = files.begin(); it != files.end(); ++it)
        if (isLarge(it.key()) && it->history.size() > 3)
            it->history = it->history.mid(it->history.size() - 3);
}

QByteArray Rng::bytes(qint64 count)
{
    QByteArray out(count, Qt::Uninitialized);
    for (qint64 at = 0; at < count; at += 8) {
        const quint64 word = next();
        std::memcpy(out.data() + at, &word, size_t(qMin<qint64>(8, count - at)));
    }
    return out;
}

quint64 runSeed(quint64 sessionSeed, int run)
{
    Rng mix(sessionSeed ^ (quint64(run) * 0xd1b54a32d192ed03ULL));
    return mix.next();
}

FileVersion ServerPool::makeVersion(Rng &rng, const QString &name, const FileVersion *previous,
                                    bool sameValidators, bool sameSize)
{
    FileVersion v;
    v.id = ++lastVersion;
    if (name.endsWith(QLatin1String("boot.cfg"), Qt::CaseInsensitive))
        v.bytes = bootText(rng, v.id);
    else
        v.bytes = rng.bytes(previous && sameSize ? previous->bytes.size() : drawSize(rng, name));
    if (previous && sameValidators) {
        v.etag = previous->etag;
        v.lastModified = previous->lastModified;
        return v;
    }
    // As static file servers name them: a strong ETag of mtime and size with Last-Modified,
    // Last-Modified alone, a weak ETag, or nothing.
    const double p = rng.unit();
    const QByteArray modified = lastModifiedText(v.id);
    if (p < 0.5) {
        v.etag = "\"" + QByteArray::number(v.id, 16) + '-' +
                 QByteArray::number(v.bytes.size(), 16) + "\"";
        v.lastModified = modified;
    } else if (p < 0.7) {
        v.lastModified = modified;
    } else if (p < 0.85) {
        v.etag = "W/\"" + QByteArray::number(v.id, 16) + "\"";
    }
    return v;
}

ServedFile &ServerPool::planFile(Rng &rng, const QString &name, bool mayCutUndelimited,
                                 bool endless)
{
    ServedFile &file = files[name];
    file.answers.clear();
    const int faults = drawFaultCount(rng);
    for (int i = 0; i < faults; ++i)
        file.answers.append({drawFault(rng, endless), rng.unit()});
    file.changeBefore = -1;
    // The large files change less often during a run: their runs are to reach the end now and
    // then, and a change fails them (with a sha256) or restarts them all the same.
    const bool large = isLarge(name);
    // Mostly between a faulty answer and the next request: where a client resumes.
    if (changesOnServer(name) && rng.chance(large ? 0.05 : 0.2)) {
        file.changeBefore = faults == 0 ? 0 : 1 + rng.below(faults);
        file.next = makeVersion(rng, name, &file.history.last(), rng.chance(0.5), rng.chance(0.7));
    }
    file.ignoresIfRange = rng.chance(0.3);
    file.ignoresRange = rng.chance(0.1);
    // The case a resume must survive, drawn on purpose: the transfer breaks, the file changes
    // to one of the same size, and the server sends the rest of the new one to any range.
    if (changesOnServer(name) && rng.chance(large ? 0.03 : 0.08)) {
        const Fault cut = rng.chance(0.5) ? Fault::CutShort : Fault::Reset;
        if (file.answers.isEmpty())
            file.answers.append({cut, rng.unit()});
        else
            file.answers[0] = {cut, rng.unit()};
        file.changeBefore = 1;
        file.next = makeVersion(rng, name, &file.history.last(), rng.chance(0.5), true);
        file.ignoresIfRange = true;
        file.ignoresRange = false;
    }
    file.mayCutUndelimited = mayCutUndelimited;
    file.requests = 0;
    file.duringRun.clear();
    return file;
}

RunPlan ServerPool::draw(quint64 sessionSeed, int run, const DrawLimits &limits)
{
    const bool stickFills = limits.stickFills;
    RunPlan plan;
    plan.run = run;
    plan.seed = runSeed(sessionSeed, run);
    Rng rng(plan.seed);

    // Files change on the server between runs, now and then under the validators they had.
    QStringList known = files.keys();
    known.sort();
    for (const QString &name : qAsConst(known)) {
        ServedFile &file = files[name];
        if (changesOnServer(name) && rng.chance(0.2))
            file.history.append(
                makeVersion(rng, name, &file.history.last(), rng.chance(0.35), rng.chance(0.5)));
    }

    plan.cacheOn = rng.chance(0.5);
    // Now and then a cache too small for every file: entries make room for others as they come.
    if (rng.chance(0.2))
        plan.cacheLimit = 64 * 1024 + rng.below(4 * 1024 * 1024);
    const double stick = rng.unit();
    plan.stick = run == 0 || stick < 0.3 ? RunPlan::Stick::Fresh
                 : stick < 0.75          ? RunPlan::Stick::Kept
                                         : RunPlan::Stick::OwnFiles;

    // The entry: one to four of the data files, and boot.cfg more often than not.
    QStringList names = dataNames;
    for (int i = names.size() - 1; i > 0; --i)
        names.swapItemsAt(i, rng.below(i + 1));
    const double count = rng.unit();
    names = names.mid(0, count < 0.35 ? 1 : count < 0.7 ? 2 : count < 0.9 ? 3 : 4);
    if (rng.chance(0.6))
        names.insert(rng.below(names.size() + 1), bootNames.at(rng.below(bootNames.size())));
    // Now and then files large enough to be read back while the run still writes.
    // Few others beside them: a failure of an earlier file ends the run before they come.
    if (rng.chance(0.2)) {
        names = names.mid(0, 1 + rng.below(2));
        names.append(bigName);
        if (rng.chance(0.5))
            names.prepend(midName);
    }
    // Now and then an entry with no files at all.
    if (rng.chance(0.03))
        names.clear();

    // A worker that trusts a key, now and then with a signature that must not hold.
    plan.fuseStick = limits.fuseStick && rng.chance(0.25);
    if (limits.signing && rng.chance(0.3)) {
        const double p = rng.unit();
        using Kind = SigningPlan::Kind;
        plan.signing.kind = p < 0.65   ? Kind::Good
                            : p < 0.7  ? Kind::Missing
                            : p < 0.75 ? Kind::OtherKey
                            : p < 0.81 ? Kind::Tampered
                            : p < 0.84 ? Kind::Legacy
                            : p < 0.88 ? Kind::Expired
                            : p < 0.96 ? Kind::Replayed
                                       : Kind::Garbage;
        // Equal to the highest seen passes; only below it is a replay.
        const qint64 highest = qMax<qint64>(limits.highestSerial, 0);
        plan.signing.serial = highest + rng.below(3);
        if (plan.signing.kind == Kind::Replayed) {
            if (limits.highestSerial >= 1)
                plan.signing.serial = rng.below(int(qMin<qint64>(limits.highestSerial, 1000)));
            else
                plan.signing.kind = Kind::Good;
        }
        plan.uncoveredFile = !names.isEmpty() && rng.chance(0.1);
    }
    const int uncovered = plan.uncoveredFile ? rng.below(names.size()) : -1;

    QByteArray xml = "<c><os id='s'><version id='v'><customization id='c'><machine id='m'>";
    for (const QString &name : qAsConst(names)) {
        ServedFile &file = files[name];
        if (file.history.isEmpty())
            file.history.append(makeVersion(rng, name, nullptr, false, false));
        CatalogueItem item;
        item.name = name;
        item.withSha256 = rng.chance(0.5);
        item.withSize = rng.chance(0.5);
        // Under a signature every file carries both, but the one drawn to lack one.
        if (plan.signing.kind != SigningPlan::Kind::Unsigned) {
            const bool lacksHash = plan.files.size() == uncovered && rng.chance(0.5);
            item.withSha256 = !lacksHash;
            item.withSize = !(plan.files.size() == uncovered && !lacksHash);
        }
        // Now and then the catalogue still names the version before the current one.
        const FileVersion &named = file.history.size() > 1 && rng.chance(0.07)
                                       ? file.history.at(file.history.size() - 2)
                                       : file.history.last();
        item.namedVersion = named.id;
        item.sha256Hex = Sha256::hash(named.bytes).toHex();
        item.size = named.bytes.size();
        xml += "<file";
        if (item.withSha256)
            xml +=
                " sha256='" + (rng.chance(0.2) ? item.sha256Hex.toUpper() : item.sha256Hex) + "'";
        if (item.withSize)
            xml += " size='" + QByteArray::number(item.size) + "'";
        xml += '>' + name.toUtf8() + "</file>";
        plan.files.append(item);
        planFile(rng, name, item.withSha256 || item.withSize, stickFills);
    }
    xml += "</machine></customization></version></os></c>";
    plan.catalogue = xml;

    // The catalogue is new every run; its faults are the files' faults.
    ServedFile &catalogue = files[catalogueName()];
    catalogue.history = {makeVersion(rng, catalogueName(), nullptr, false, false)};
    catalogue.history.first().bytes = xml;
    planFile(rng, catalogueName(), false, stickFills);
    // Its signature, made by the driver, is one version too; a cut one cannot verify, so the
    // server may cut it anyhow.
    if (plan.signing.kind != SigningPlan::Kind::Unsigned &&
        plan.signing.kind != SigningPlan::Kind::Missing) {
        ServedFile &signature = files[signatureName()];
        signature.history = {makeVersion(rng, signatureName(), nullptr, false, false)};
        planFile(rng, signatureName(), true, stickFills);
    } else {
        files.remove(signatureName());
    }

    for (int i = 0; i < 6; ++i) {
        const double p = rng.unit();
        plan.answers.append(p < 0.62 ? 0 : p < 0.92 ? 1 : 2);
    }
    if (plan.stick == RunPlan::Stick::OwnFiles) {
        const int own = 1 + rng.below(2);
        for (int i = 0; i < own; ++i) {
            QString name = names.at(rng.below(names.size()));
            name = name.mid(name.lastIndexOf(u'/') + 1);
            if (rng.chance(0.3))
                name = name.toUpper();
            plan.ownFiles.append({name, "the user's own " + rng.bytes(rng.below(3000)).toHex()});
        }
        if (rng.chance(0.5))
            plan.ownFiles.append({QStringLiteral("notes.txt"), "the user's notes"});
    }

    const double cancel = rng.unit();
    if (cancel < 0.12) {
        plan.cancel.kind = CancelPlan::Kind::AfterMs;
        plan.cancel.ms = rng.below(400);
    } else if (cancel < 0.2) {
        plan.cancel.kind = CancelPlan::Kind::AtStarted;
        plan.cancel.nth = 1 + rng.below(3);
    } else if (cancel < 0.3) {
        plan.cancel.kind = CancelPlan::Kind::AtState;
        static const int states[] = {DWThread::Retrying, DWThread::CopyingFromCache,
                                     DWThread::Writing, DWThread::Verifying};
        plan.cancel.state = states[rng.below(4)];
        plan.cancel.nth = 1 + rng.below(3);
    }
    if (rng.chance(0.1)) {
        plan.damageCache = true;
        plan.damagePick = rng.next();
    }
    if (rng.chance(0.04))
        plan.intrudeAtVerifying = 1 + rng.below(3);
    if (stickFills) {
        const double fill = rng.unit();
        if (fill < 0.05) {
            plan.fill.kind = FillPlan::Kind::BeforeRun;
            plan.fill.leaveBytes = rng.below(3 * 1024 * 1024);
        } else if (fill < 0.13) {
            plan.fill.kind = FillPlan::Kind::AtStarted;
            plan.fill.nth = 1 + rng.below(3);
            plan.fill.leaveBytes = rng.below(512 * 1024);
        }
    }
    return plan;
}

QString RunPlan::describe(const QHash<QString, ServedFile> &served) const
{
    QStringList parts;
    if (fuseStick)
        parts << QStringLiteral("FUSE stick");
    if (signing.kind != SigningPlan::Kind::Unsigned)
        parts << QStringLiteral("%1 (serial %2)%3")
                     .arg(QLatin1String(signingName(signing.kind)))
                     .arg(signing.serial)
                     .arg(uncoveredFile ? ", a file without sha256 or size" : "");
    if (files.isEmpty())
        parts << QStringLiteral("an entry with no files");
    parts << (!cacheOn         ? QStringLiteral("cache off")
              : cacheLimit < 0 ? QStringLiteral("cache on")
                               : QStringLiteral("cache on, at most %1 B").arg(cacheLimit));
    parts << (stick == Stick::Fresh  ? "fresh stick"
              : stick == Stick::Kept ? "kept stick"
                                     : "user's files");
    for (const QString &name : {ServerPool::catalogueName(), ServerPool::signatureName()}) {
        QStringList faults;
        for (const AnswerPlan &a : served.value(name).answers)
            faults << faultName(a.fault);
        if (!faults.isEmpty())
            parts << name + ": " + faults.join(',');
    }
    for (const CatalogueItem &item : files) {
        const ServedFile file = served.value(item.name);
        QStringList faults;
        for (const AnswerPlan &a : file.answers)
            faults << faultName(a.fault);
        QString text = item.name + " v" + QString::number(item.namedVersion) + "/" +
                       QString::number(file.history.last().id) + " (" +
                       QString::number(file.history.last().bytes.size()) + " B";
        if (item.withSha256)
            text += ", sha256";
        if (item.withSize)
            text += ", size";
        if (file.ignoresIfRange)
            text += ", ignores If-Range";
        if (file.ignoresRange)
            text += ", ignores Range";
        if (file.changeBefore >= 0)
            text += QStringLiteral(", changes before request %1 to v%2%3")
                        .arg(file.changeBefore)
                        .arg(file.next.id)
                        .arg(file.next.sameValidators(file.history.last())
                                 ? " under the same validators"
                                 : "");
        if (!faults.isEmpty())
            text += ": " + faults.join(',');
        parts << text + ")";
    }
    if (cancel.kind == CancelPlan::Kind::AfterMs)
        parts << QStringLiteral("cancel after %1 ms").arg(cancel.ms);
    else if (cancel.kind == CancelPlan::Kind::AtStarted)
        parts << QStringLiteral("cancel at file %1").arg(cancel.nth);
    else if (cancel.kind == CancelPlan::Kind::AtState)
        parts << QStringLiteral("cancel at state %1 #%2").arg(cancel.state).arg(cancel.nth);
    if (damageCache)
        parts << QStringLiteral("a cache entry damaged (%1)").arg(damagePick % 3);
    if (intrudeAtVerifying > 0)
        parts << QStringLiteral("another program replaces file %1 as it is read back")
                     .arg(intrudeAtVerifying);
    if (fill.kind != FillPlan::Kind::None)
        parts << QStringLiteral("stick fills %1, %2 B left")
                     .arg(fill.kind == FillPlan::Kind::BeforeRun
                              ? QStringLiteral("before")
                              : "at file " + QString::number(fill.nth))
                     .arg(fill.leaveBytes);
    return parts.join(QLatin1String("; "));
}
