#pragma once

#include "downloadsink.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QSaveFile>
#include <QString>

// One file on its way to the stick. The bytes go to a temporary beside the target that only
// commit() renames over the file's name, so a failed, cancelled or interrupted transfer never
// leaves a partial file under that name and the file that was there before stays until a whole
// new one replaces it. The SHA-256 of what the file holds is computed as it is written.
// Worker thread only.
class StickFile : public DownloadSink
{
public:
    explicit StickFile(const QString &path);
    ~StickFile() override; // an uncommitted file is discarded

    bool open();
    QString path() const { return target; }

    qint64 size() const override { return written; }
    bool append(const char *data, qint64 length) override;
    bool restart() override;

    // Syncs the file to the stick and renames it over the target; false if the stick refused.
    bool commit();
    // Drops the temporary; the target is left as it was.
    void discard();

    // SHA-256 of everything appended since open() or the last restart().
    QByteArray sha256() const;

private:
    QString target;
    QSaveFile file;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    qint64 written = 0;
    bool failed = false;
};
