#pragma once

#include <QByteArray>
#include <QString>

// Debian's minisign, run by the tests to make real key pairs and signatures in a folder of
// their own. Tests skip what needs it when it is not installed.
class MinisignTool
{
public:
    static bool available();

    // Makes a key pair without password, folder/<name>.pub and folder/<name>.key; returns the
    // public key as `minisign -G` prints it (base64), or an empty text on failure.
    static QString generate(const QString &folder, const QString &name);
    // Signs file with the secret key into signatureFile; legacy makes minisign's old form that
    // signs the file itself. False when minisign fails.
    static bool sign(const QString &secretKey, const QString &file, const QString &signatureFile,
                     const QString &trustedComment, bool legacy = false);
};
