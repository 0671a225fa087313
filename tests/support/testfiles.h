#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Small file helpers the tests share.

// The whole content of a file, or "<missing>" when it cannot be read.
QByteArray readFileBytes(const QString &path);
// Writes content to path (replacing what is there); false when it cannot.
bool writeFileBytes(const QString &path, const QByteArray &content);
// size bytes that look random and are the same in every run for the same size: a file whose
// every piece differs, so a piece read from the wrong place shows.
QByteArray randomBytes(qint64 size);
// Everything in a folder, hidden files included, sorted by name: a left-over temporary shows.
QStringList folderEntries(const QString &folder);
