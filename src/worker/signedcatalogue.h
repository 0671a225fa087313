#pragma once

#include "canceltoken.h"
#include "cataloguesignature.h"
#include "cataloguetrust.h"
#include "httpclient.h"
#include "runfailure.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <atomic>

// Brings a signed catalogue into memory: "index.xml" and its detached signature, checked
// against the trusted keys, the expiry and the highest serial seen before. Nothing goes to the
// stick and nothing of the catalogue is parsed before the signature holds; the caller writes
// the verified bytes. Worker thread only, except bytesReceived().
class SignedCatalogueFetch
{
public:
    enum class Outcome
    {
        Done,
        Failed,    // failure() says why
        Cancelled, // the cancel token was seen
    };

    SignedCatalogueFetch(HttpClient &http, const CancelToken &cancel);

    // catalogueUrl's signature is fetched from the same URL with ".minisig" appended. now is
    // the clock the expiry is checked against. On success the serial is remembered in the
    // trust's settings.
    Outcome fetch(const QUrl &catalogueUrl, const CatalogueTrust &trust,
                  const QDateTime &now = QDateTime::currentDateTimeUtc());

    QByteArray catalogue() const { return catalogueBytes; }
    const RunFailure &failure() const { return reason; }
    // Bytes of the catalogue received so far; any thread.
    qint64 bytesReceived() const { return received.load(std::memory_order_relaxed); }

private:
    // Fetches url into *bytes, refusing more than maxBytes with tooLarge; false with reason set
    // unless cancelled. A failed request is reported as requestFailure.
    bool fetchInto(const QUrl &url, qint64 maxBytes, const RunFailure &tooLarge,
                   RunFailure::What requestFailure, QByteArray *bytes);

    HttpClient &http;
    const CancelToken &cancel;
    QByteArray catalogueBytes;
    CatalogueDigest digest; // of catalogueBytes, taken as they arrive
    RunFailure reason;
    std::atomic<qint64> received{0};
};
