/*
 * Downloads the catalogue, then its signature, into memory through a size-bounded sink. Only the
 * catalogue's sink feeds the shared digest and the received counter, so the signature check needs
 * no second pass over the bytes. fetch() clears the buffer, digest and reason first, verifies
 * against the remembered highest serial, and records a new serial only on a Good verdict.
 */
#include "signedcatalogue.h"

#include "catalogue.h"
#include "cataloguesignature.h"
#include "downloadsink.h"

namespace {
// The body in memory, with a limit: an endless answer is refused as it arrives. The
// catalogue's is hashed for its signature on the way.
class MemorySink : public DownloadSink
{
public:
    MemorySink(QByteArray &bytes, qint64 limit, std::atomic<qint64> *counter,
               CatalogueDigest *digest)
        : bytes(bytes), limit(limit), counter(counter), digest(digest)
    {
    }
    bool overLimit() const { return exceeded; }
    qint64 size() const override { return bytes.size(); }
    bool append(const char *data, qint64 length) override
    {
        // Checked before appending, so bytes never grows past limit: with limit 100 and 90 held, a
        // piece of 20 is refused and exceeded is set, which fetchInto reads to tell an oversized
        // answer from a failed request.
        if (bytes.size() + length > limit) {
            exceeded = true;
            return false;
        }
        bytes.append(data, length);
        // Fed piece by piece in arrival order, so at the end the digest covers exactly the bytes
        // held.
        if (digest)
            digest->addData(QByteArrayView(data, length));
        if (counter)
            counter->store(bytes.size(), std::memory_order_relaxed);
        return true;
    }
    bool restart() override
    {
        // When asked to restart, buffer, digest and counter all go back to zero, so they describe
        // only the current attempt's bytes.
        bytes.clear();
        if (digest)
            digest->reset();
        if (counter)
            counter->store(0, std::memory_order_relaxed);
        return true;
    }

private:
    QByteArray &bytes;
    qint64 limit;
    std::atomic<qint64> *counter;
    CatalogueDigest *digest;
    bool exceeded = false;
};
} // namespace

SignedCatalogueFetch::SignedCatalogueFetch(HttpClient &client, const CancelToken &cancelToken)
    : http(client), cancel(cancelToken)
{
}

SignedCatalogueFetch::Outcome SignedCatalogueFetch::fetch(const QUrl &catalogueUrl,
                                                          const CatalogueTrust &trust,
                                                          const QDateTime &now)
{
    // A request ended by a cancel leaves reason unset, so it reads as Cancelled, not Failed.
    const auto ended = [this] {
        return cancel.isCancelled() ? Outcome::Cancelled : Outcome::Failed;
    };
    catalogueBytes.clear();
    // The digest accumulates across appends; without this reset a second fetch would hash onto the
    // first one's bytes.
    digest.reset();
    reason = RunFailure();
    if (!fetchInto(catalogueUrl, maxCatalogueBytes,
                   RunFailure::of(RunFailure::What::CatalogueTooLarge), RunFailure::What::Request,
                   &catalogueBytes))
        return ended();
    QUrl signatureUrl = catalogueUrl;
    // Only the path changes: /dir/index.xml becomes /dir/index.xml.minisig, and the URL's query
    // and fragment stay as they were.
    signatureUrl.setPath(catalogueUrl.path() + QStringLiteral(".minisig"));
    QByteArray signature;
    SignatureVerdict tooLarge;
    tooLarge.check = SignatureCheck::TooLarge;
    // An oversized signature is reported as a Signature failure with verdict TooLarge and no
    // serial (-1).
    if (!fetchInto(signatureUrl, maxCatalogueSignatureBytes, RunFailure::ofSignature(tooLarge, -1),
                   RunFailure::What::SignatureRequest, &signature))
        return ended();

    CatalogueSerialMemory serials(trust.settingsFile);
    // Read before verifying; the same value goes into a refusal so its text can name it.
    const qint64 highestSeen = serials.highest();
    // The digest was taken as the bytes arrived: only the two signatures are left to check.
    const SignatureVerdict verdict = verifyCatalogueDigest(
        digest.result(), signature, parseCatalogueKeys(trust.keys), now, highestSeen);
    if (verdict.check != SignatureCheck::Good) {
        // Cleared so catalogue() never hands out bytes whose signature was refused.
        catalogueBytes.clear();
        reason = RunFailure::ofSignature(verdict, highestSeen);
        return Outcome::Failed;
    }
    // Only a Good verdict reaches here, so a refused catalogue cannot raise the remembered serial.
    serials.remember(verdict.freshness.serial);
    return Outcome::Done;
}

bool SignedCatalogueFetch::fetchInto(const QUrl &url, qint64 maxBytes, const RunFailure &tooLarge,
                                     RunFailure::What requestFailure, QByteArray *bytes)
{
    if (cancel.isCancelled())
        return false;
    // Told apart by address: only the catalogue's buffer gets the counter and digest; the
    // signature is neither counted nor hashed.
    const bool isCatalogue = bytes == &catalogueBytes;
    MemorySink sink(*bytes, maxBytes, isCatalogue ? &received : nullptr,
                    isCatalogue ? &digest : nullptr);
    if (http.get(url, &sink))
        return true;
    if (cancel.isCancelled())
        return false;
    if (sink.overLimit()) {
        reason = tooLarge;
    } else {
        // fileName() names the file in the text, for example "index.xml.minisig".
        reason = RunFailure::ofRequest(requestFailure, url.fileName(), http.failureReport());
    }
    return false;
}
