#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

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

// One selectable combination of the catalogue: one "machine" element with the
// "customization", "version" and "os" elements above it.
struct IndexEntry
{
    QString machineId;
    QString osId;
    QString versionId;
    QString customizationId;
    QString
        description; // customization title, "\n", os description, ",", customization description
    FileMap files;   // files of all four levels; the deepest level wins
};

// Records by sequence number; iterating visits them in document order.
using CatalogueEntries = QMap<int, IndexEntry>;

// A catalogue larger than this is not read: the server is outside input.
constexpr qint64 maxCatalogueBytes = 64 * 1024 * 1024;
// A catalogue with more records than this is not read: every change of a selection box visits
// all of them. Real catalogues list a few hundred machines.
constexpr qint64 maxCatalogueRecords = 100'000;
// An id, a file name or a text longer than this is not read. Far above what a file system holds
// (255 bytes), so that an over-long file name still reaches the check that names it.
constexpr qint64 maxCatalogueValueChars = 16 * 1024;

// Reads the bytes of "index.xml" into records. baseUrl is prefixed unchanged to every
// download URL; each id and each part of a file name is percent-encoded after it. Input that is
// not well-formed XML, that declares a DTD or entities, that is larger than maxCatalogueBytes,
// or that holds more than maxCatalogueRecords records or a value longer than
// maxCatalogueValueChars gives no records. Pure: no I/O, safe on any thread.
CatalogueEntries readCatalogue(const QByteArray &xml, const QString &baseUrl);

// The URL path segment for an id or a file name (whose "/" separate segments): percent-encoded,
// so "?", "#", "%" and spaces reach the server as written.
QString urlPathSegments(const QString &text);

// Parses a sha256 attribute value (64 hex digits, either case) into lower-case hex; false when
// it is malformed.
bool parseSha256(QStringView text, QByteArray *hex);
// Parses a size attribute value (decimal digits); false when it is malformed.
bool parseSize(QStringView text, qint64 *size);
