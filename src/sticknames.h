#pragma once

#include <QString>

// The name a file gets in the target directory: the text after the last "/" or "\" of a
// catalogue name or URL path. Empty, "." and ".." are not valid names (see isValidLocalName).
QString localFileName(const QString &nameOrPath);
bool isValidLocalName(const QString &localName);
