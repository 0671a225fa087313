#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Small file helpers the tests share.

// The whole content of a file, or "<missing>" when it cannot be read.
QByteArray readFileBytes(const QString &path);
// Writes content to path (replacing what is there); false when it cannot.
bool writeFileBytes(const QString &path, const QByteArray &content);
// Everything in a folder, hidden files included, sorted by name: a left-over temporary shows.
QStringList folderEntries(const QString &folder);
