#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The maker signs "index.xml" with minisign; the detached signature "index.xml.minisig" lies
// beside it on the server. Only the prehashed form is accepted: Ed25519 over the BLAKE2b-512
// hash of the catalogue, and a second ("global") Ed25519 signature over the first signature
// followed by the trusted comment, which carries the catalogue's serial and expiry. Everything
// here is pure (bytes in, verdict out) and safe on any thread; the crypto is OpenSSL's.

// A signature file larger than this is not read: a real one is about 300 bytes.
constexpr qint64 maxCatalogueSignatureBytes = 4 * 1024;

// A minisign public key: its 8-byte key id and the 32-byte Ed25519 key.
struct CatalogueKey
{
    QByteArray keyId;
    QByteArray publicKey;
};

// Reads a public key as `minisign -G` prints it (base64 of "Ed", the key id and the key; the
// line of a .pub file). Nothing when it is not exactly that.
std::optional<CatalogueKey> parseCatalogueKey(QByteArrayView base64);
// The valid keys among texts; malformed ones are left out.
QList<CatalogueKey> parseCatalogueKeys(const QStringList &texts);

// A key id as minisign names it in its public key file ("95B6189EE758CF94"): the
// little-endian number in hex, without leading zeros.
QString keyIdText(const QByteArray &keyId);

// What the trusted comment must say: `serial=N expires=YYYY-MM-DDTHH:MM:SSZ` (other words may
// stand around them).
struct CatalogueFreshness
{
    qint64 serial = -1;
    QDateTime expires; // UTC
};
// Nothing when either is missing, malformed or given twice.
std::optional<CatalogueFreshness> parseFreshness(QByteArrayView trustedComment);

// Why a catalogue's signature is refused, in the order the checks run.
enum class SignatureCheck
{
    Good,
    TooLarge,          // the signature file is over maxCatalogueSignatureBytes
    Malformed,         // not four lines of the format, bad base64, wrong lengths
    Legacy,            // minisign's old form that signs the file itself, not its hash
    UnknownKey,        // no trusted key has the signature's key id
    BadSignature,      // the catalogue is not what the key signed
    BadTrustedComment, // the trusted comment is not what the key signed
    NoFreshness,       // the trusted comment lacks serial or expiry
    Expired,           // expires is not after now
    Replayed           // the serial is below one seen before
};

struct SignatureVerdict
{
    SignatureCheck check = SignatureCheck::Malformed;
    QByteArray keyId;             // the signature's, once read
    CatalogueFreshness freshness; // once the trusted comment is verified and read
    QByteArray trustedComment;    // verified or not, for texts
};

// Checks that signatureFile is a valid signature of catalogue by one of keys, that it has not
// expired at now and that its serial is not below highestSerialSeen (-1: none seen yet).
SignatureVerdict verifyCatalogueSignature(QByteArrayView catalogue, QByteArrayView signatureFile,
                                          const QList<CatalogueKey> &keys, const QDateTime &now,
                                          qint64 highestSerialSeen);
// The same for a catalogue whose BLAKE2b-512 digest was taken as its bytes arrived.
SignatureVerdict verifyCatalogueDigest(const QByteArray &digest, QByteArrayView signatureFile,
                                       const QList<CatalogueKey> &keys, const QDateTime &now,
                                       qint64 highestSerialSeen);

struct evp_md_ctx_st;

// The BLAKE2b-512 digest that the signature covers, fed piece by piece as a download arrives, so
// that hashing 64 MiB rides on the transfer instead of following it.
class CatalogueDigest
{
public:
    CatalogueDigest();
    ~CatalogueDigest();
    CatalogueDigest(const CatalogueDigest &) = delete;
    CatalogueDigest &operator=(const CatalogueDigest &) = delete;

    void addData(QByteArrayView data);
    void reset();
    // The digest (64 bytes) of everything added since the start or the last reset().
    QByteArray result() const;

private:
    evp_md_ctx_st *context;
};
