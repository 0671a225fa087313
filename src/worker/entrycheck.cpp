/*
 * Checks the chosen entry's files against the target file system before anything is written, and
 * returns the first problem found as a RunFailure, or an empty one when the entry can be made.
 */
#include "entrycheck.h"

#include "sticknames.h"

#include <QHash>

// The checks run in a fixed order and the first failure wins. The drive is checked once, then each
// file in turn: name validity, UTF-8 length, Windows names (only where the file system asks for
// them), path length, clash with an earlier file, checksum attributes, size. A file with several
// problems reports only the earliest one.
RunFailure entryProblem(const FileMap &files, const StickFileSystem &fs)
{
    using What = RunFailure::What;
    // Only a catalogue file would be written: that is no restore stick.
    if (files.isEmpty())
        return RunFailure::of(What::NoFiles);
    if (const RunFailure refused = RunFailure::stickLimit(driveProblem(fs)); refused.failed())
        return refused;
    // Maps each stick name key to the catalogue name of the first file that produced it, so a
    // later clash can name both files.
    QHash<QString, QString> namesByKey;
    for (const CatalogueFile &file : files) {
        const QString local = localFileName(file.name);
        if (!isValidLocalName(local))
            return RunFailure::of(What::InvalidName, file.name);
        // The limit counts UTF-8 bytes, not characters: a name of 100 three-byte characters is 300
        // bytes.
        if (local.toUtf8().size() > maxStickNameBytes)
            return RunFailure::of(What::NameTooLong, file.name);
        if (fs.windowsNames()) {
            if (const RunFailure refused =
                    RunFailure::stickLimit(windowsNameProblem(local, file.name));
                refused.failed())
                return refused;
        }
        if (const RunFailure refused =
                RunFailure::stickLimit(pathLengthProblem(local, file.name, fs));
            refused.failed())
            return refused;
        const QString key = stickNameKey(local);
        // Only the first file with a key is recorded, so the failure pairs the second file with
        // the first, never with a later one.
        const auto other = namesByKey.constFind(key);
        if (other != namesByKey.cend()) {
            RunFailure failure = RunFailure::of(What::SameStickFile, file.name);
            failure.otherFile = *other;
            return failure;
        }
        namesByKey.insert(key, file.name);
        // Checked after the name is recorded, so a name clash is reported ahead of a malformed
        // checksum on the same file.
        if (file.checksumMalformed)
            return RunFailure::of(What::ChecksumMalformed, file.name);
        if (const RunFailure refused =
                RunFailure::stickLimit(fileSizeProblem(file.name, file.size, fs));
            refused.failed())
            return refused;
    }
    return RunFailure();
}

// A negative size means the catalogue gave none. An empty map passes, because entryProblem()
// refuses it separately.
RunFailure uncheckedFileProblem(const FileMap &files)
{
    for (const CatalogueFile &file : files) {
        if (file.sha256.isEmpty() || file.size < 0)
            return RunFailure::of(RunFailure::What::Unchecked, file.name);
    }
    return RunFailure();
}
