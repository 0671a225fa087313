#pragma once

#include "cataloguesignature.h"
#include "httpfailure.h"
#include "sticklimits.h"

#include <QByteArray>
#include <QString>

// What ended a run, as the part that met it reports it: what failed, which file, and the
// system's or the server's own detail. No part of the run words its failure: runFailureText()
// alone turns this into the text the user reads, the verdicts of the stick's limits and of the
// catalogue's signature included.
struct RunFailure
{
    enum class What
    {
        None,
        // The stick; error is the system's errno where it gave one.
        StickCreate,      // the file's temporary could not be created
        StickWrite,       // a write, sync or rename was refused (a sync of the whole stick, too)
        StickMismatch,    // read back, the file differs from what was written
        StickOverwritten, // read back right during the run, it differed at its end: later
                          // writes landed on it (a stick smaller than it claims)
        StickUnreadable,  // it cannot be read back; it stays, unchecked
        StickReplaced,    // what the name holds is no longer the file written: it stays
        // The server; request is the client's report.
        Request,          // fetching file failed; a 404 means the server has no such file
        SignatureRequest, // fetching the catalogue's signature failed; a 404 means unsigned
        CatalogueTooLarge,
        Signature,  // signature is the verdict that refused the catalogue
        Checksum,   // the file's size or hash differs from the catalogue's record
        ServerSize, // the server's answer does not fit the catalogue's size of file
        StickLimit, // a check of the stick's limits refused file: limit says why
        // The chosen entry, before anything on the stick is touched.
        InvalidName,       // the catalogue gives file no name the stick can store
        NameTooLong,       // over maxStickNameBytes of UTF-8
        SameStickFile,     // file and otherFile would be one file on the stick
        ChecksumMalformed, // the catalogue's sha256 or size attribute cannot be read
        Unchecked,         // a signed catalogue gives file no sha256 and size
        NoFiles,           // the entry lists no file at any of its levels
        // The run's own steps.
        CatalogueUnreadable, // the stick's index.xml cannot be opened
        NoSystems,           // the catalogue offers nothing to choose
        BootConfigUnreadable,
        BootConfigMarkers, // boot.cfg lacks the lines it is rewritten at
        BootConfigWrite    // its rewrite could not be written; error says why
    };
    What what = What::None;
    QString file;      // the file as the text names it: a path on the stick or a catalogue name
    QString otherFile; // SameStickFile
    int error = 0;     // the system's errno, where it gave one
    HttpFailureReport request; // Request, SignatureRequest
    // Checksum: the catalogue's record (-1 and empty where it gives none) and what arrived.
    // ServerSize: the catalogue's size and the one the answer announced; -1 when the answer
    // announced none and its body ran past the catalogue's size.
    qint64 expectedSize = -1;
    QByteArray expectedSha256Hex;
    qint64 actualSize = -1;
    QByteArray actualSha256Hex;
    SignatureVerdict signature;    // Signature
    qint64 highestSerialSeen = -1; // Signature: for the replay's text
    StickLimitProblem limit;       // StickLimit

    bool failed() const { return what != What::None; }
    // The usual failure: what, of which file, with the system's errno.
    static RunFailure of(What what, const QString &file = QString(), int error = 0)
    {
        RunFailure failure;
        failure.what = what;
        failure.file = file;
        failure.error = error;
        return failure;
    }
    // The server's answer to file does not fit the catalogue's size: it announced another
    // (announced), or its body ran past it (announced -1).
    static RunFailure ofServerSize(const QString &file, qint64 expected, qint64 announced)
    {
        RunFailure failure = of(What::ServerSize, file);
        failure.expectedSize = expected;
        failure.actualSize = announced;
        return failure;
    }
    // A request that failed: the client's report of it.
    static RunFailure ofRequest(What what, const QString &file, const HttpFailureReport &report)
    {
        RunFailure failure = of(what, file);
        failure.request = report;
        return failure;
    }
    // A signature check's verdict: the catalogue is refused unless it is Good.
    static RunFailure ofSignature(const SignatureVerdict &verdict, qint64 highestSerialSeen)
    {
        RunFailure failure;
        failure.what = What::Signature;
        failure.signature = verdict;
        failure.highestSerialSeen = highestSerialSeen;
        return failure;
    }
    // A limit check's verdict: no failure when it found no problem.
    static RunFailure stickLimit(const StickLimitProblem &problem)
    {
        RunFailure failure;
        if (problem.refused()) {
            failure.what = What::StickLimit;
            failure.file = problem.name;
            failure.limit = problem;
        }
        return failure;
    }
};

// The whole text the user reads for a failure; empty for None.
QString runFailureText(const RunFailure &failure);

// Why a transfer failed, in one sentence: what the client's report says. Empty for a success; a
// status's own reason phrase as the server sent it.
QString transferFailureText(const HttpFailureReport &report);
