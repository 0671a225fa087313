#pragma once

#include <QString>

#include <optional>

// The free bytes of the file system mounted at path; none when they cannot be read. It may wait
// on a dead stick: call it off the GUI thread (offthread.h).
std::optional<quint64> freeBytes(const QString &path);
