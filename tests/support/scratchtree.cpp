/*
 * Makes a uniquely named folder under the served scratch folder that two environment variables
 * name, and removes it with everything in it when the object goes. Files are written by relative
 * path and reached by URL.
 */
#include "scratchtree.h"

#include <QDir>
#include <QFile>
#include <QUuid>

ScratchTree::ScratchTree()
{
    // Without both variables dir stays empty, so isValid() is false and the destructor removes
    // nothing.
    if (!available())
        return;
    // A fresh UUID for each tree keeps trees that exist at the same time apart.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    dir = qEnvironmentVariable("KABRINO_TEST_SCRATCH_DIR") + "/" + name;
    baseUrl = qEnvironmentVariable("KABRINO_TEST_SCRATCH_URL") + "/" + name;
    QDir().mkpath(dir);
}

ScratchTree::~ScratchTree()
{
    if (!dir.isEmpty())
        QDir(dir).removeRecursively();
}

bool ScratchTree::available()
{
    return !qEnvironmentVariable("KABRINO_TEST_SCRATCH_DIR").isEmpty() &&
           !qEnvironmentVariable("KABRINO_TEST_SCRATCH_URL").isEmpty();
}

void ScratchTree::write(const QString &relativePath, const QByteArray &content) const
{
    const QString full = path(relativePath);
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    // A file that cannot be opened is skipped without a report.
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

void ScratchTree::remove(const QString &relativePath) const
{
    QFile::remove(path(relativePath));
}

QString ScratchTree::path(const QString &relativePath) const
{
    return relativePath.isEmpty() ? dir : dir + "/" + relativePath;
}

QString ScratchTree::slowUrl() const
{
    QString slow = baseUrl;
    // For example, .../scratch/abc becomes .../scratch-slow/abc. A URL without /scratch/ comes
    // back unchanged.
    return slow.replace("/scratch/", "/scratch-slow/");
}

QString sampleServerUrl()
{
    return qEnvironmentVariable("KABRINO_TEST_SERVER_URL");
}

QString sampleServerDir()
{
    return qEnvironmentVariable("KABRINO_SAMPLE_SERVER_DIR");
}
