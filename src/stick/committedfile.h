#pragma once

#include "stickio.h"

#include <QString>
#include <QtGlobal>

#include <memory>

// A hold on a file the run committed to the stick, kept until its read-back: whatever is later
// renamed over its name or unlinked, this is the file that was written (stickio::hold: a path
// descriptor that keeps the inode on POSIX, a handle that refuses other writers and deleters on
// Windows).
//
// Holds are bounded (see maxHeld): past that, of() gives none rather than take descriptors the
// run needs to write.
class CommittedFile
{
public:
    ~CommittedFile();
    CommittedFile(const CommittedFile &) = delete;
    CommittedFile &operator=(const CommittedFile &) = delete;

    // A hold on the file open as file, which is `name` in folder; none when it cannot be made,
    // or when the name no longer leads to that file.
    static std::shared_ptr<const CommittedFile> of(stickio::Handle file, stickio::Handle folder,
                                                   const QString &name);

    FileIdentity identity() const { return id; }
    // Whether `name` in the folder is this very file now (not a link to it).
    bool isUnder(stickio::Handle folder, const QString &name) const;
    // Removes the file, only while `name` in the folder is this very file and its size and
    // change time are still stamp (looked at right before the removal): a file another
    // program put under the name or changed stays.
    bool removeIfUnchanged(stickio::Handle folder, const QString &name,
                           const FileStamp &stamp) const;

    // How many holds may exist at once.
    static int maxHeld();

private:
    CommittedFile(stickio::Handle held, FileIdentity identity) : handle(held), id(identity) {}
    stickio::Handle handle = stickio::noHandle;
    FileIdentity id;
};
