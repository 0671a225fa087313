#pragma once

#include "filemap.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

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

// The catalogue in an encoding the XML reader decodes. Where its XML declaration names an
// encoding Qt does not know, the text decode gives for the whole document, in UTF-8 under a
// declaration that says so; otherwise the document as it is. nullopt where decode does not
// know the encoding either, or where its text does not start with the very same declaration
// (an encoding that writes the declaration's characters otherwise is not read). Pure.
using TextDecoder = std::function<std::optional<QString>(const QByteArray &, const QString &)>;
std::optional<QByteArray> inEncodingQtReads(const QByteArray &xml, const TextDecoder &decode);

// The URL path segment for an id or a file name (whose "/" separate segments): percent-encoded,
// so "?", "#", "%" and spaces reach the server as written.
QString urlPathSegments(const QString &text);

// Parses a sha256 attribute value (64 hex digits, either case) into lower-case hex; false when
// it is malformed.
bool parseSha256(QStringView text, QByteArray *hex);
// Parses a size attribute value (decimal digits); false when it is malformed.
bool parseSize(QStringView text, qint64 *size);
