/*
 * Keeps an entry's files in insertion order with lookup by name: a linear scan while the list is
 * short, a name-to-position hash once it passes linearSearchLimit.
 */
#include "filemap.h"

FileMap::FileMap(std::initializer_list<std::pair<QString, QString>> pairs)
{
    for (const auto &pair : pairs)
        insert(pair.first, pair.second);
}

qsizetype FileMap::indexOf(const QString &name) const
{
    // A non-empty positions means the hash is in use and covers every name.
    if (!positions.isEmpty())
        return positions.value(name, -1);
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).name == name)
            return i;
    }
    return -1;
}

void FileMap::reindex()
{
    positions.clear();
    // At or below the limit the hash stays empty, so a list shrunk back to 32 names returns to
    // scanning.
    if (list.size() <= linearSearchLimit)
        return;
    for (qsizetype i = 0; i < list.size(); ++i)
        positions.insert(list.at(i).name, i);
}

void FileMap::insert(const CatalogueFile &file)
{
    const qsizetype at = indexOf(file.name);
    if (at >= 0) {
        // Replacing in place keeps the first position the name took, so the hash needs no change.
        list[at] = file;
        return;
    }
    list.append(file);
    if (!positions.isEmpty())
        positions.insert(file.name, list.size() - 1);
    else if (list.size() > linearSearchLimit)
        reindex();
}

void FileMap::insert(const QString &name, const QString &url)
{
    CatalogueFile file;
    file.name = name;
    file.url = url;
    insert(file);
}

void FileMap::remove(const QString &name)
{
    const qsizetype at = indexOf(name);
    if (at < 0)
        return;
    list.removeAt(at);
    // Removal shifts every later position down by one, so the hash is rebuilt whole.
    reindex();
}

QString FileMap::value(const QString &name) const
{
    const CatalogueFile *file = find(name);
    return file ? file->url : QString();
}

const CatalogueFile *FileMap::find(const QString &name) const
{
    const qsizetype at = indexOf(name);
    return at < 0 ? nullptr : &list.at(at);
}

QStringList FileMap::keys() const
{
    QStringList names;
    names.reserve(list.size());
    for (const CatalogueFile &file : list)
        names << file.name;
    return names;
}
