#pragma once

#include "httpfailure.h"

#include <QString>

// The texts a user sees when a single-file fetch fails, in one place.

QString cannotWriteText(const QString &localPath);  // the local file cannot be created
QString notFoundOnServerText();                     // status 404
QString downloadRefusedText(const QString &reason); // any other status than 200
QString invalidFileNameText(const QString &name);   // a name with no usable last part
QString cannotSaveText(const QString &localPath);   // the finished file could not be committed
QString catalogueTooLargeText();                    // index.xml is larger than a catalogue is read
// A file whose size or hash differs from the catalogue; the second line gives the expected and
// the actual values.
QString checksumMismatchText(const QString &file, qint64 expectedSize,
                             const QByteArray &expectedSha256Hex, qint64 actualSize,
                             const QByteArray &actualSha256Hex);
QString stickMismatchText(const QString &localPath);   // read back from the stick, it differs
QString stickUnreadableText(const QString &localPath); // it cannot be read back from the stick

// The short text for a connection problem, with a reason of our own after it in brackets
// where there is one ("服务器的回答不是有效的 HTTP（回答头超过 1 MiB）").
QString networkProblemText(NetworkProblem problem, const QString &why);

// A failure's sentence, then the transport's own words on a line of their own, for support.
QString withDetail(const QString &sentence, const QString &detail);

// A request that ended in an error after the server accepted it: network errors carry the
// client's own text; a stall, a short body and a failed write say so in words of their own.
QString requestFailedText(HttpFailure failure, const QString &clientText, const QString &localPath);

// Why a transfer failed, in one sentence for the user: what the client's report says. Empty
// for a success; a status's own reason phrase as the server sent it.
QString transferFailureText(const HttpFailureReport &report);
// The whole text of a request that failed: notFound for a 404, the refusal for another status,
// otherwise the transport's sentence for file with libcurl's own words on a line after it.
QString requestFailureText(const HttpFailureReport &report, const QString &file,
                           const QString &notFound);
