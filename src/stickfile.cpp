#include "stickfile.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>

namespace {
// QSaveFile follows a symbolic link and would replace the link's target, wherever it points.
// Under a link the file is therefore written under a short side name in the same folder and
// renamed over the link itself.
QString writeName(const QString &target)
{
    if (!QFileInfo(target).isSymLink())
        return target;
    return QFileInfo(target).path() + QStringLiteral("/.kabrino-") +
           QString::number(QRandomGenerator::global()->generate(), 16);
}
} // namespace

StickFile::StickFile(const QString &path) : target(path), file(writeName(path)) {}

StickFile::~StickFile()
{
    discard();
}

bool StickFile::open()
{
    return file.open(QIODevice::WriteOnly);
}

bool StickFile::append(const char *data, qint64 length)
{
    if (failed || !file.isOpen())
        return false;
    // QSaveFile does not notice a short write by itself.
    if (file.write(data, length) != length) {
        failed = true;
        file.cancelWriting();
        return false;
    }
    hash.addData(QByteArrayView(data, length));
    written += length;
    return true;
}

bool StickFile::restart()
{
    if (failed || !file.isOpen())
        return false;
    if (!file.seek(0) || !file.resize(0)) {
        failed = true;
        file.cancelWriting();
        return false;
    }
    hash.reset();
    written = 0;
    return true;
}

bool StickFile::commit()
{
    if (failed || !file.isOpen())
        return false;
    if (!file.commit())
        return false;
    if (file.fileName() == target)
        return true;
    const QByteArray from = QFile::encodeName(file.fileName());
    if (std::rename(from.constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(file.fileName());
        return false;
    }
    return true;
}

void StickFile::discard()
{
    if (file.isOpen())
        file.cancelWriting();
    failed = true;
}

QByteArray StickFile::sha256() const
{
    return hash.result();
}
