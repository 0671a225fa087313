/*
 * Snapshots a stick folder and checks one fault run against what it was allowed to do.
 * takeSnapshot reads every entry into a map by stick name key, keeping temporaries and unreadable
 * entries apart. checkRun compares a before and an after snapshot with the RunExpectation and
 * RunOutcome and collects a Violation for each broken invariant. For each writable file,
 * Classifier decides whether what is left is an acceptable version, possibly in boot.cfg's
 * rewritten form. Otherwise it tries to trace the content to a splice of two versions that share
 * validators, or to an old cached copy, and checkRun turns that into the violation's cause.
 */
#include "runcheck.h"

#include "bootconfig.h"
#include "stickfile.h"
#include "sticknames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// checkRun passes these texts as a Violation's cause; nothing here compares them.
const char *const causeUncheckedSplice = "unchecked file resumed onto another version";
const char *const causeUncheckedCache = "unchecked file served from an old cached copy";
const char *const causeBootName = "boot.cfg under another catalogue name not rewritten";
const char *const causeReadBackDeletes = "the read-back deleted a file another program put there";
const char *const causeRefusalWrites = "a run that had to be refused changed the stick";

StickSnapshot takeSnapshot(const QString &folder, const QSet<QString> &skipped)
{
    StickSnapshot snapshot;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        // Temporaries are sorted out first, so one is never counted as a file or as unreadable,
        // even when its key is among the skipped.
        if (name.startsWith(QLatin1String(StickFile::temporaryPrefix))) {
            snapshot.temporaries << name;
            continue;
        }
        // A skipped file keeps its name with empty bytes, so its presence and name are still
        // compared but not its content; a skipped key that is a symlink or not a regular file
        // falls through to unreadable.
        if (skipped.contains(stickNameKey(name)) && entry.isFile() && !entry.isSymLink()) {
            snapshot.files.insert(stickNameKey(name), {name, QByteArray()});
            continue;
        }
        QFile file(entry.filePath());
        // isSymLink is tested apart because isFile follows links; a link to a regular file still
        // counts as unreadable.
        if (entry.isSymLink() || !entry.isFile() || !file.open(QIODevice::ReadOnly)) {
            snapshot.unreadable << name;
            continue;
        }
        // Two names with the same key leave only the one listed later, since QMap::insert replaces
        // the earlier one.
        snapshot.files.insert(stickNameKey(name), {name, file.readAll()});
    }
    return snapshot;
}

namespace {
// Where a content that is not an acceptable version came from, where the check can tell.
enum class Source
{
    None,
    Acceptable,
    Splice,   // the head of one version and the rest of another under the same validators
    OldCache, // a version of an earlier run under the validators of the current one
};

// Length of the equal run from the start, bounded by the shorter array: "abcX" and "abcY" give 3.
qint64 commonPrefix(const QByteArray &a, const QByteArray &b)
{
    const qint64 n = qMin(a.size(), b.size());
    qint64 i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// The same from the end: "Xabc" and "Yabc" give 3.
qint64 commonSuffix(const QByteArray &a, const QByteArray &b)
{
    const qint64 n = qMin(a.size(), b.size());
    qint64 i = 0;
    while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i])
        ++i;
    return i;
}

class Classifier
{
public:
    // Holds references to the expectation's file and run, so it must not outlive them; checkRun
    // builds it as a temporary.
    Classifier(const ExpectedFile &file, const RunExpectation &run) : file(file), run(run) {}

    // Where content came from, and whether it is the rewritten form of it (boot.cfg).
    Source source(const QByteArray &content, bool *rewritten) const
    {
        // An acceptable match wins, even where the content would also match an old or spliced
        // version.
        for (const QByteArray &version : file.acceptable)
            if (isForm(content, version, rewritten))
                return Source::Acceptable;
        if (file.withSha256)
            return Source::None; // the hash tells every other content apart
        // An old cache hit means a version not current during the run, sharing validators with one
        // that was, and only when the run's cache is on.
        for (const FileVersion &v : file.history) {
            if (file.duringRun.contains(v.id))
                continue;
            for (const FileVersion &current : file.history)
                if (file.duringRun.contains(current.id) && current.sameValidators(v) &&
                    run.cacheOn && isForm(content, v.bytes, rewritten))
                    return Source::OldCache;
        }
        // A splice needs two distinct versions under the same validators, and the tail's version
        // must have been current during the run.
        for (const FileVersion &head : file.history)
            for (const FileVersion &rest : file.history)
                if (head.id != rest.id && head.sameValidators(rest) &&
                    file.duringRun.contains(rest.id) && isSplice(content, head, rest, rewritten))
                    return Source::Splice;
        return Source::None;
    }

private:
    bool isForm(const QByteArray &content, const QByteArray &raw, bool *rewritten) const
    {
        // *rewritten is set only on a match; callers start it at false.
        if (content == raw) {
            *rewritten = false;
            return true;
        }
        if (file.bootConfig && content == rewriteBootText(raw, run.machine, run.fsType).text) {
            *rewritten = true;
            return true;
        }
        return false;
    }
    bool isSplice(const QByteArray &content, const FileVersion &head, const FileVersion &rest,
                  bool *rewritten) const
    {
        // The content must have the tail version's size, with a non-empty prefix of the head and a
        // suffix of the tail covering all of it. Head "AAAA1111", tail "BBBB2222" and content
        // "AAAA2222" give prefix 4 + suffix 4 >= 8, so it counts as a splice.
        const qint64 size = rest.bytes.size();
        if (content.size() == size) {
            const qint64 prefix = commonPrefix(content, head.bytes);
            if (prefix > 0 && prefix + commonSuffix(content, rest.bytes) >= size) {
                *rewritten = false;
                return true;
            }
        }
        // A boot.cfg is small: its rewritten forms are tried at every point of the cut.
        if (!file.bootConfig || size > 64 * 1024)
            return false;
        // Builds every cut k from 1 up to the smaller of size - 1 and the head's size, and
        // compares each rewrite; the cost grows with size squared, hence the 64 KiB bound.
        for (qint64 k = 1; k < size && k <= head.bytes.size(); ++k) {
            const QByteArray spliced = head.bytes.left(k) + rest.bytes.mid(k);
            if (isForm(content, spliced, rewritten))
                return true;
        }
        return false;
    }

    const ExpectedFile &file;
    const RunExpectation &run;
};

QString sizeText(const QByteArray &bytes)
{
    return QString::number(bytes.size()) + QLatin1String(" bytes");
}
} // namespace

QList<Violation> checkRun(const StickSnapshot &before, const StickSnapshot &after,
                          const RunExpectation &expected, const RunOutcome &outcome)
{
    QList<Violation> found;
    const auto report = [&found](const QString &what, const QString &cause = QString()) {
        found.append({what, cause});
    };
    // Outcome checks come first and do not stop the others: every violation found is reported.
    if (!outcome.ended)
        report(QStringLiteral("the run did not end within its bound"));
    if (!outcome.succeeded && outcome.errorString.isEmpty())
        report(QStringLiteral("a failure without a text"));
    if (outcome.succeeded && !outcome.errorString.isEmpty())
        report("a success with a failure text: " + outcome.errorString);
    // Any temporary left counts, even one that was there before the run.
    for (const QString &name : after.temporaries)
        report("a temporary left on the stick: " + name);
    // Only entries that were readable before, or absent, are reported.
    for (const QString &name : after.unreadable)
        if (!before.unreadable.contains(name))
            report("something that is no readable file under " + name);

    // A refused run is compared key by key over both snapshots; a key in only one of them, changed
    // bytes or a changed name all count.
    if (!expected.mustBeRefused.isEmpty()) {
        if (outcome.succeeded)
            report("a success where the run must be refused: " + expected.mustBeRefused);
        QSet<QString> keys;
        for (auto it = before.files.cbegin(); it != before.files.cend(); ++it)
            keys.insert(it.key());
        for (auto it = after.files.cbegin(); it != after.files.cend(); ++it)
            keys.insert(it.key());
        for (const QString &key : qAsConst(keys)) {
            if (expected.ignoredKeys.contains(key) || expected.mayChangeWhenRefused.contains(key))
                continue;
            const auto was = before.files.constFind(key);
            const auto now = after.files.constFind(key);
            // The key comes from the union, so when it is missing after the run it is sure to be
            // in the before snapshot.
            const QString name = now != after.files.cend() ? now->name : was->name;
            if (was == before.files.cend() || now == after.files.cend() ||
                was->bytes != now->bytes || was->name != now->name)
                report("the refused run (" + expected.mustBeRefused + ") changed " + name,
                       causeRefusalWrites);
        }
    }

    // Pointers into expected.files; they stay valid while expected lives.
    QMap<QString, const ExpectedFile *> byKey;
    for (const ExpectedFile &file : expected.files)
        byKey.insert(file.key, &file);

    for (auto it = before.files.cbegin(); it != before.files.cend(); ++it) {
        if (expected.ignoredKeys.contains(it.key()))
            continue;
        const auto now = after.files.constFind(it.key());
        // The read-back cause is given only where another program had put this key's file there.
        if (now == after.files.cend()) {
            report("lost " + it->name + " (" + sizeText(it->bytes) + " before the run)",
                   expected.intruded.contains(it.key()) ? causeReadBackDeletes : QString());
            continue;
        }
        const ExpectedFile *file = byKey.value(it.key());
        // Files outside the entry or not writable must keep their bytes; a rename is reported for
        // any file.
        if ((!file || !file->writable) && now->bytes != it->bytes)
            report("changed " + it->name + ", which the run was not to write (" +
                   sizeText(it->bytes) + " before, " + sizeText(now->bytes) + " after)");
        if (now->name != it->name)
            report("renamed " + it->name + " to " + now->name);
    }
    for (auto it = after.files.cbegin(); it != after.files.cend(); ++it)
        if (!before.files.contains(it.key()) && !byKey.contains(it.key()) &&
            !expected.ignoredKeys.contains(it.key()))
            report("an unexpected file " + it->name);

    for (const ExpectedFile &file : expected.files) {
        if (!file.writable)
            continue;
        const auto was = before.files.constFind(file.key);
        const auto now = after.files.constFind(file.key);
        // A missing writable file breaks a success; after a failure it matters only if it was
        // absent before and another program had put it there.
        if (now == after.files.cend()) {
            if (outcome.succeeded)
                report("a success without " + file.catalogueName);
            else if (was == before.files.cend() && expected.intruded.contains(file.key))
                report("the read-back deleted " + file.catalogueName +
                           ", which another program had put there",
                       causeReadBackDeletes);
            continue;
        }
        bool rewritten = false;
        const Source source = Classifier(file, expected).source(now->bytes, &rewritten);
        QString cause;
        if (source == Source::Splice)
            cause = causeUncheckedSplice;
        else if (source == Source::OldCache)
            cause = causeUncheckedCache;
        if (outcome.succeeded) {
            const QString what =
                "a success with " + file.catalogueName + " (" + sizeText(now->bytes) + ") ";
            if (source == Source::None)
                report(what + "not a version the catalogue or the server meant");
            else if (source != Source::Acceptable)
                report(what + "not a version the catalogue or the server meant", cause);
            else if (file.bootConfig && !rewritten)
                report(what + "not rewritten for the machine",
                       file.catalogueName != QLatin1String("boot.cfg") ? causeBootName : QString());
            continue;
        }
        // After a failure the old bytes, the other program's bytes or a whole acceptable version
        // are all allowed.
        if (was != before.files.cend() && now->bytes == was->bytes)
            continue;
        // contains is needed too: value() gives empty bytes for an absent key, which an empty file
        // would match.
        if (expected.intruded.value(file.key) == now->bytes && expected.intruded.contains(file.key))
            continue; // the other program's, which the run must leave alone
        if (source == Source::None)
            report("a failed run left under " + now->name + " " + sizeText(now->bytes) +
                   " that are neither what was there nor a whole version");
        else if (source != Source::Acceptable)
            report("a failed run left under " + now->name + " a content no whole version", cause);
    }
    return found;
}
