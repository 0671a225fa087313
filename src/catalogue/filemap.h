#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

// One file of a catalogue entry.
struct CatalogueFile
{
    QString name;      // as the catalogue writes it (may hold directory parts)
    QString url;       // absolute download URL, every path segment percent-encoded
    QByteArray sha256; // expected SHA-256 as 64 lower-case hex digits; empty: not given
    qint64 size = -1;  // expected size in bytes; -1: not given
    // The catalogue gave a sha256 or size attribute that is not a valid value.
    bool checksumMalformed = false;
};

// The files of an entry in the catalogue's order: the first place where a name appears decides
// its position, a deeper level's element decides its URL and checksums.
class FileMap
{
public:
    using const_iterator = QList<CatalogueFile>::const_iterator;

    FileMap() = default;
    // Name to URL pairs, without checksums.
    FileMap(std::initializer_list<std::pair<QString, QString>> pairs);

    // Adds the file, or replaces the one of that name in its place.
    void insert(const CatalogueFile &file);
    void insert(const QString &name, const QString &url);
    void remove(const QString &name);
    bool contains(const QString &name) const { return indexOf(name) >= 0; }
    // The URL of the name, or an empty text.
    QString value(const QString &name) const;
    const CatalogueFile *find(const QString &name) const;

    QStringList keys() const;
    qsizetype size() const { return list.size(); }
    bool isEmpty() const { return list.isEmpty(); }
    const_iterator cbegin() const { return list.cbegin(); }
    const_iterator cend() const { return list.cend(); }
    const_iterator begin() const { return list.cbegin(); }
    const_iterator end() const { return list.cend(); }

private:
    // An entry holds a handful of files, and every record copies its map: a short list is
    // searched directly, a long one through an index built once it grows past this.
    static constexpr qsizetype linearSearchLimit = 32;
    qsizetype indexOf(const QString &name) const;
    void reindex();

    QList<CatalogueFile> list;
    QHash<QString, qsizetype> positions; // empty while the list is short
};
