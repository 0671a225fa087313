/*
 * Checks a minisign signature of the catalogue in its prehashed form and reads serial and expiry
 * from the trusted comment it covers. verifyCatalogueSignature hashes a whole catalogue with
 * CatalogueDigest and hands over to verifyCatalogueDigest, which a download can call with its own
 * running digest. That check splits the signature file into four lines, strictly decodes the
 * base64 ones, finds the key by key id and verifies both Ed25519 signatures before the comment is
 * parsed for freshness.
 */
#include "cataloguesignature.h"

#include <QRegularExpression>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace {
// Byte counts of the fields in minisign's decoded blocks: algorithm name, key id, then key or
// signature.
constexpr qsizetype algorithmBytes = 2;
constexpr qsizetype keyIdBytes = 8;
constexpr qsizetype publicKeyBytes = 32;
constexpr qsizetype signatureBytes = 64;
constexpr qsizetype blake2bBytes = 64;

const QByteArray untrustedPrefix = QByteArrayLiteral("untrusted comment: ");
const QByteArray trustedPrefix = QByteArrayLiteral("trusted comment: ");
// minisign's names of its two signature forms and its key form.
const QByteArray prehashedAlgorithm = QByteArrayLiteral("ED");
const QByteArray legacyAlgorithm = QByteArrayLiteral("Ed");
const QByteArray keyAlgorithm = QByteArrayLiteral("Ed");

// Strict base64: only the canonical encoding of exactly `bytes` bytes is accepted, so a line
// with stray characters, missing or extra padding or trailing bits is malformed.
std::optional<QByteArray> decodeExactly(QByteArrayView text, qsizetype bytes)
{
    // Aborting on decode errors rejects characters outside the alphabet; re-encoding and comparing
    // with the input rejects what the decoder tolerates, such as missing padding or a last
    // character with nonzero unused bits.
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != bytes || decoded.decoded.toBase64() != text)
        return std::nullopt;
    return decoded.decoded;
}

struct PkeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// Ed25519 in OpenSSL has no streaming form, so the context is set up without a digest and the
// whole message goes to the one-shot EVP_DigestVerify. A public key OpenSSL rejects, such as one
// of the wrong length, leaves key null and gives false.
bool ed25519Verify(const QByteArray &publicKey, const QByteArray &signature, QByteArrayView message)
{
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()),
        size_t(publicKey.size())));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(
               context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
               size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.data()),
               size_t(message.size())) == 1;
}

// The four lines of a signature file, without their line ends; nothing when the file does not
// have exactly that shape (a final line end is optional, nothing may follow it).
std::optional<QList<QByteArrayView>> signatureLines(QByteArrayView file)
{
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    // A final '\n' ends the loop without an extra line, but anything after it counts: a file
    // ending in two line ends yields five lines and is refused, and an empty file yields none.
    while (start < file.size()) {
        qsizetype end = file.indexOf('\n', start);
        if (end < 0)
            end = file.size();
        QByteArrayView line = file.sliced(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines << line;
        start = end + 1;
    }
    if (lines.size() != 4)
        return std::nullopt;
    return lines;
}
} // namespace

std::optional<CatalogueKey> parseCatalogueKey(QByteArrayView base64)
{
    // Whitespace around the key, such as a .pub file's line end, is trimmed; the base64 itself is
    // decoded strictly.
    const auto raw = decodeExactly(base64.trimmed(), algorithmBytes + keyIdBytes + publicKeyBytes);
    if (!raw || !raw->startsWith(keyAlgorithm))
        return std::nullopt;
    return CatalogueKey{raw->mid(algorithmBytes, keyIdBytes),
                        raw->mid(algorithmBytes + keyIdBytes)};
}

QList<CatalogueKey> parseCatalogueKeys(const QStringList &texts)
{
    QList<CatalogueKey> keys;
    for (const QString &text : texts) {
        // A character outside Latin-1 becomes one the strict decode rejects, so such a text is
        // left out like any malformed key.
        if (const auto key = parseCatalogueKey(text.toLatin1()))
            keys << *key;
    }
    return keys;
}

QString keyIdText(const QByteArray &keyId)
{
    // The key id is stored little-endian, so its bytes are reversed to print the most significant
    // digit first.
    QByteArray bigEndian = keyId;
    std::reverse(bigEndian.begin(), bigEndian.end());
    // minisign prints the number without leading zeros.
    const QString hex = QString::fromLatin1(bigEndian.toHex().toUpper());
    const qsizetype firstDigit = hex.indexOf(QRegularExpression(QStringLiteral("[^0]")));
    return firstDigit < 0 ? QStringLiteral("0") : hex.mid(firstDigit);
}

std::optional<CatalogueFreshness> parseFreshness(QByteArrayView trustedComment)
{
    // At most 18 digits, so every accepted serial fits in qint64 and toLongLong cannot overflow.
    static const QRegularExpression serialPattern(QStringLiteral("^[0-9]{1,18}$"));
    static const QRegularExpression expiresPattern(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$"));
    CatalogueFreshness freshness;
    bool haveSerial = false;
    bool haveExpires = false;
    // Words with neither prefix are ignored, so "serials=1" or an empty comment sets nothing and
    // ends as nullopt below.
    const QList<QByteArray> words =
        trustedComment.toByteArray().simplified().split(' '); // spaces and tabs alike
    for (const QByteArray &word : words) {
        const QString text = QString::fromUtf8(word);
        if (text.startsWith(QLatin1String("serial="))) {
            const QString value = text.mid(7);
            if (haveSerial || !serialPattern.match(value).hasMatch())
                return std::nullopt;
            freshness.serial = value.toLongLong();
            haveSerial = true;
        } else if (text.startsWith(QLatin1String("expires="))) {
            const QString value = text.mid(8);
            if (haveExpires || !expiresPattern.match(value).hasMatch())
                return std::nullopt;
            freshness.expires = QDateTime::fromString(value, Qt::ISODate);
            if (!freshness.expires.isValid())
                return std::nullopt; // 2027-02-30 and the like
            freshness.expires = freshness.expires.toUTC();
            haveExpires = true;
        }
    }
    if (!haveSerial || !haveExpires)
        return std::nullopt;
    return freshness;
}

CatalogueDigest::CatalogueDigest() : context(EVP_MD_CTX_new())
{
    reset();
}

CatalogueDigest::~CatalogueDigest()
{
    EVP_MD_CTX_free(context);
}

void CatalogueDigest::reset()
{
    EVP_DigestInit_ex(context, EVP_blake2b512(), nullptr);
}

void CatalogueDigest::addData(QByteArrayView data)
{
    EVP_DigestUpdate(context, data.data(), size_t(data.size()));
}

// Finishes a copy of the context, so the running hash stays open for more addData and repeated
// calls. Any OpenSSL failure gives an empty array, which verifyCatalogueDigest refuses as
// BadSignature by its size check.
QByteArray CatalogueDigest::result() const
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> copy(EVP_MD_CTX_new());
    QByteArray digest(blake2bBytes, Qt::Uninitialized);
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context) != 1 ||
        EVP_DigestFinal_ex(copy.get(), reinterpret_cast<unsigned char *>(digest.data()), &length) !=
            1 ||
        length != blake2bBytes)
        return QByteArray();
    return digest;
}

SignatureVerdict verifyCatalogueSignature(QByteArrayView catalogue, QByteArrayView signatureFile,
                                          const QList<CatalogueKey> &keys, const QDateTime &now,
                                          qint64 highestSerialSeen)
{
    CatalogueDigest digest;
    digest.addData(catalogue);
    return verifyCatalogueDigest(digest.result(), signatureFile, keys, now, highestSerialSeen);
}

SignatureVerdict verifyCatalogueDigest(const QByteArray &digest, QByteArrayView signatureFile,
                                       const QList<CatalogueKey> &keys, const QDateTime &now,
                                       qint64 highestSerialSeen)
{
    SignatureVerdict verdict;
    // A refusal returns the verdict with whatever was read before it, so a caller can still show
    // the key id or comment of a refused signature.
    const auto refuse = [&verdict](SignatureCheck check) {
        verdict.check = check;
        return verdict;
    };
    if (signatureFile.size() > maxCatalogueSignatureBytes)
        return refuse(SignatureCheck::TooLarge);
    const auto lines = signatureLines(signatureFile);
    if (!lines || !lines->at(0).startsWith(untrustedPrefix) ||
        !lines->at(2).startsWith(trustedPrefix))
        return refuse(SignatureCheck::Malformed);
    const auto signatureBlock =
        decodeExactly(lines->at(1), algorithmBytes + keyIdBytes + signatureBytes);
    const auto globalSignature = decodeExactly(lines->at(3), signatureBytes);
    if (!signatureBlock || !globalSignature)
        return refuse(SignatureCheck::Malformed);
    const QByteArray algorithm = signatureBlock->left(algorithmBytes);
    verdict.keyId = signatureBlock->mid(algorithmBytes, keyIdBytes);
    const QByteArray signature = signatureBlock->mid(algorithmBytes + keyIdBytes);
    // The comment is kept byte for byte without its line end, because the global signature covers
    // exactly these bytes.
    verdict.trustedComment = lines->at(2).sliced(trustedPrefix.size()).toByteArray();
    // The legacy form gets its own verdict and is refused before any key is looked up.
    if (algorithm == legacyAlgorithm)
        return refuse(SignatureCheck::Legacy);
    if (algorithm != prehashedAlgorithm)
        return refuse(SignatureCheck::Malformed);

    // The first key with a matching id is taken; a later key with the same id is never tried.
    const CatalogueKey *key = nullptr;
    for (const CatalogueKey &candidate : keys) {
        if (candidate.keyId == verdict.keyId) {
            key = &candidate;
            break;
        }
    }
    if (!key)
        return refuse(SignatureCheck::UnknownKey);
    // The prehashed form signs the 64-byte digest, not the catalogue; a digest of another size,
    // like the empty result of a failed CatalogueDigest, is refused here.
    if (digest.size() != blake2bBytes || !ed25519Verify(key->publicKey, signature, digest))
        return refuse(SignatureCheck::BadSignature);
    // The global signature covers the raw catalogue signature followed by the comment, tying
    // serial and expiry to this signature.
    if (!ed25519Verify(key->publicKey, *globalSignature, signature + verdict.trustedComment))
        return refuse(SignatureCheck::BadTrustedComment);

    // Only a verified comment is read.
    const auto freshness = parseFreshness(verdict.trustedComment);
    if (!freshness)
        return refuse(SignatureCheck::NoFreshness);
    verdict.freshness = *freshness;
    // An expiry equal to now already counts as expired.
    if (now.toUTC() >= freshness->expires)
        return refuse(SignatureCheck::Expired);
    // An equal serial passes, so the catalogue last accepted can be fetched again.
    if (freshness->serial < highestSerialSeen)
        return refuse(SignatureCheck::Replayed);
    verdict.check = SignatureCheck::Good;
    return verdict;
}
