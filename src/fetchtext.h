#pragma once

#include "httpclient.h"

#include <QString>

// The texts a user sees when a single-file fetch fails, in one place.

QString cannotWriteText(const QString &localPath);  // the local file cannot be created
QString notFoundOnServerText();                     // status 404
QString downloadRefusedText(const QString &reason); // any other status than 200
QString invalidFileNameText(const QString &name);   // a name with no usable last part
QString cannotSaveText(const QString &localPath);   // the finished file could not be committed

// A request that ended in an error after the server accepted it: network errors carry the
// client's own text; a stall, a short body and a failed write say so in words of their own.
QString requestFailedText(HttpClient::Failure failure, const QString &clientText,
                          const QString &localPath);
