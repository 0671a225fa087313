/*
 * Small file helpers for tests, which report failure through what they return.
 */
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QRandomGenerator>

QByteArray readFileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeFileBytes(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray randomBytes(qint64 size)
{
    // Rounded up to whole 32-bit words: size 5 fills 2 words, which is 8 bytes, and the first 5
    // are kept.
    QList<quint32> words((size + 3) / 4);
    // Seeded with the size, so the same size always gives the same bytes.
    QRandomGenerator generator{quint32(size)};
    generator.fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
}
