#pragma once

#include <QUrl>

// The URL actually requested: scheme (https stays https, anything else is plain http), host,
// port and path only; user info, query and fragment are never sent.
QUrl requestUrl(const QUrl &url);
