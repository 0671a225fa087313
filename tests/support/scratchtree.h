#pragma once

#include <QByteArray>
#include <QString>

// A folder of its own below the one the local nginx serves under /scratch (scripts/test sets
// KABRINO_TEST_SCRATCH_DIR and KABRINO_TEST_SCRATCH_URL), removed again at the end.
class ScratchTree
{
public:
    ScratchTree();
    ~ScratchTree();
    ScratchTree(const ScratchTree &) = delete;
    ScratchTree &operator=(const ScratchTree &) = delete;

    static bool available(); // false when the tests run without the local nginx
    bool isValid() const { return !dir.isEmpty(); }

    // Writes a file at a path relative to the tree (folders are made as needed).
    void write(const QString &relativePath, const QByteArray &content) const;
    void remove(const QString &relativePath) const;
    QString path(const QString &relativePath = QString()) const;
    // The tree's URL; slow() serves the same files at 256 KiB/s.
    QString url() const { return baseUrl; }
    QString slowUrl() const;

private:
    QString dir;
    QString baseUrl;
};

// The local nginx serving update-server/recovery (empty when the tests run without it).
QString sampleServerUrl();
QString sampleServerDir();
