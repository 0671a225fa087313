#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>

// File name (as the catalogue lists it) to the absolute URL it is downloaded from.
using FileMap = QHash<QString, QString>;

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

// Reads the bytes of "index.xml" into records. baseUrl is prefixed unchanged to every
// download URL. Input that is not well-formed XML, that declares a DTD or entities, or that is
// larger than maxCatalogueBytes gives no records. Pure: no I/O, safe on any thread.
CatalogueEntries readCatalogue(const QByteArray &xml, const QString &baseUrl);
