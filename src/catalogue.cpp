#include "catalogue.h"

#include <QStringConverter>
#include <QStringView>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace {

// QXmlStreamReader compares every attribute of a start tag with all earlier ones of that tag:
// 40,000 attributes on one tag take seconds, a few million take hours. A catalogue element
// carries an id and perhaps a few more; a document with a start tag beyond this is not read.
constexpr int maxAttributesPerTag = 256;

// Returns true when the pattern (ASCII) starts at unit i.
template <typename UnitAt>
bool startsWithAt(qsizetype i, qsizetype units, const UnitAt &at, const char *pattern)
{
    for (; *pattern; ++pattern, ++i) {
        if (i >= units || at(i) != char32_t(uchar(*pattern)))
            return false;
    }
    return true;
}

// Index just past the first occurrence of the pattern at or after i, or units if there is none.
template <typename UnitAt>
qsizetype skipPast(qsizetype i, qsizetype units, const UnitAt &at, const char *pattern)
{
    const qsizetype length = qsizetype(qstrlen(pattern));
    for (; i < units; ++i) {
        if (startsWithAt(i, units, at, pattern))
            return i + length;
    }
    return units;
}

// Walks the markup of the document (one code unit at a time, in whatever unit width the XML
// reader will decode it with) and counts the attributes of each start tag by its "=" signs
// outside quoted values. Comments, CDATA sections and processing instructions are skipped, so
// their contents never count. Input that is not well-formed may be counted wrongly, but the
// reader rejects such input anyway.
template <typename UnitAt> bool attributeCountsWithinLimit(qsizetype units, const UnitAt &at)
{
    qsizetype i = 0;
    while (i < units) {
        if (at(i++) != u'<')
            continue;
        if (startsWithAt(i, units, at, "!--")) {
            i = skipPast(i + 3, units, at, "-->");
        } else if (startsWithAt(i, units, at, "![CDATA[")) {
            i = skipPast(i + 8, units, at, "]]>");
        } else if (startsWithAt(i, units, at, "?")) {
            i = skipPast(i + 1, units, at, "?>");
        } else {
            // Start tag, end tag or markup declaration; only start tags have attributes.
            const bool startTag = i < units && at(i) != u'/' && at(i) != u'!';
            char32_t quote = 0;
            int attributes = 0;
            for (; i < units; ++i) {
                const char32_t c = at(i);
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == u'"' || c == u'\'') {
                    quote = c;
                } else if (c == u'>') {
                    ++i;
                    break;
                } else if (c == u'=' && startTag && ++attributes > maxAttributesPerTag) {
                    return false;
                }
            }
        }
    }
    return true;
}

bool attributeCountsWithinLimit(const QByteArray &xml)
{
    const auto *bytes = reinterpret_cast<const uchar *>(xml.constData());
    const qsizetype size = xml.size();
    // The same guess at the encoding that QXmlStreamReader makes before it sees a declaration;
    // every encoding it can read after a declaration keeps ASCII in single bytes.
    switch (QStringConverter::encodingForData(xml, u'<').value_or(QStringConverter::Utf8)) {
    case QStringConverter::Utf16LE:
        return attributeCountsWithinLimit(size / 2, [bytes](qsizetype i) {
            return char32_t(qFromLittleEndian<quint16>(bytes + 2 * i));
        });
    case QStringConverter::Utf16BE:
        return attributeCountsWithinLimit(size / 2, [bytes](qsizetype i) {
            return char32_t(qFromBigEndian<quint16>(bytes + 2 * i));
        });
    case QStringConverter::Utf32LE:
        return attributeCountsWithinLimit(size / 4, [bytes](qsizetype i) {
            return char32_t(qFromLittleEndian<quint32>(bytes + 4 * i));
        });
    case QStringConverter::Utf32BE:
        return attributeCountsWithinLimit(size / 4, [bytes](qsizetype i) {
            return char32_t(qFromBigEndian<quint32>(bytes + 4 * i));
        });
    default:
        return attributeCountsWithinLimit(size,
                                          [bytes](qsizetype i) { return char32_t(bytes[i]); });
    }
}

// What an element is to the walk. Only elements at the places the catalogue defines get a role
// other than Ignored; everything below an Ignored element, or below a text element, is Ignored.
enum class Role : quint8
{
    Ignored,
    Document,
    Os,
    OsDescription,
    OsFile,
    Version,
    VersionFile,
    Customization,
    CustomizationTitle,
    CustomizationDescription,
    CustomizationFile,
    Machine,
    MachineFile,
};

// The deepest element with a role: document, os, version, customization, machine, file.
constexpr int deepestRoleDepth = 6;

// A file element as read: its trimmed name and its checksum attributes.
struct FileNode
{
    QString name;
    QByteArray sha256;
    qint64 size = -1;
    bool malformed = false;
};
using FileNodes = QList<FileNode>;

// Ids are kept as written (the URLs use them so); file names and texts are already trimmed.
struct MachineNode
{
    QString id;
    FileNodes files;
};

struct CustomizationNode
{
    QString id;
    QString title;
    QString description;
    bool titleSeen = false;
    bool descriptionSeen = false;
    FileNodes files;
    std::vector<MachineNode> machines;
};

struct VersionNode
{
    QString id;
    FileNodes files;
    std::vector<CustomizationNode> customizations;
};

struct OsNode
{
    QString id;
    QString description;
    bool descriptionSeen = false;
    FileNodes files;
    std::vector<VersionNode> versions;
};

QString idAttribute(const QXmlStreamReader &reader)
{
    for (const QXmlStreamAttribute &attribute : reader.attributes()) {
        if (attribute.qualifiedName() == u"id")
            return attribute.value().toString();
    }
    return QString();
}

// The checksum attributes of a file element; a name is added when the element ends.
FileNode fileAttributes(const QXmlStreamReader &reader)
{
    FileNode file;
    for (const QXmlStreamAttribute &attribute : reader.attributes()) {
        if (attribute.qualifiedName() == u"sha256")
            file.malformed |= !parseSha256(attribute.value(), &file.sha256);
        else if (attribute.qualifiedName() == u"size")
            file.malformed |= !parseSize(attribute.value(), &file.size);
    }
    return file;
}

bool isBlank(QStringView text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

void insertFiles(FileMap &map, const FileNodes &files, const QString &urlPrefix)
{
    for (const FileNode &node : files) {
        CatalogueFile file;
        file.name = node.name;
        file.url = urlPrefix + urlPathSegments(node.name);
        file.sha256 = node.sha256;
        file.size = node.size;
        file.checksumMalformed = node.malformed;
        map.insert(file);
    }
}

// Every machine with files of its own gets a copy of all the files above it, so a few thousand
// machines under a few thousand shared files already make millions of pairs. No real catalogue
// comes near this; a document past it is not read.
constexpr qint64 maxStoredFilePairs = 1'000'000;

// Adds the files to a level's map and charges the pairs it now holds when it had to be copied.
bool insertFilesWithin(FileMap &map, const FileNodes &names, const QString &urlPrefix,
                       qint64 &pairBudget)
{
    if (names.isEmpty())
        return true; // still shares the map above: nothing new is stored
    insertFiles(map, names, urlPrefix);
    pairBudget -= map.size();
    return pairBudget >= 0;
}

// One record per machine of the os, in document order. Each level's map starts as a shared copy
// of the level above, so machines without files of their own share one map. Returns false when
// the catalogue would store more file pairs than the budget left.
bool appendRecords(const OsNode &os, const QString &baseUrl, CatalogueEntries &entries,
                   qint64 &pairBudget)
{
    const QString osPrefix = baseUrl + u'/' + urlPathSegments(os.id) + u'/';
    FileMap osFiles;
    if (!insertFilesWithin(osFiles, os.files, osPrefix, pairBudget))
        return false;
    for (const VersionNode &version : os.versions) {
        const QString versionPrefix = osPrefix + urlPathSegments(version.id) + u'/';
        FileMap versionFiles = osFiles;
        if (!insertFilesWithin(versionFiles, version.files, versionPrefix, pairBudget))
            return false;
        for (const CustomizationNode &customization : version.customizations) {
            const QString customizationPrefix =
                versionPrefix + urlPathSegments(customization.id) + u'/';
            FileMap customizationFiles = versionFiles;
            if (!insertFilesWithin(customizationFiles, customization.files, customizationPrefix,
                                   pairBudget))
                return false;
            const QString description =
                customization.title + u'\n' + os.description + u',' + customization.description;
            for (const MachineNode &machine : customization.machines) {
                IndexEntry entry;
                entry.machineId = machine.id.trimmed();
                entry.osId = os.id.trimmed();
                entry.versionId = version.id.trimmed();
                entry.customizationId = customization.id.trimmed();
                entry.description = description;
                entry.files = customizationFiles;
                if (!insertFilesWithin(entry.files, machine.files,
                                       customizationPrefix + urlPathSegments(machine.id) + u'/',
                                       pairBudget))
                    return false;
                if (entries.size() >= maxCatalogueRecords)
                    return false;
                const int number = int(entries.size());
                entries.insert(entries.cend(), number, entry);
            }
        }
    }
    return true;
}

Role childRole(Role parent, QStringView name, const OsNode &os)
{
    switch (parent) {
    case Role::Document:
        if (name == u"os")
            return Role::Os;
        break;
    case Role::Os:
        if (name == u"file")
            return Role::OsFile;
        if (name == u"version")
            return Role::Version;
        if (name == u"description" && !os.descriptionSeen)
            return Role::OsDescription;
        break;
    case Role::Version:
        if (name == u"file")
            return Role::VersionFile;
        if (name == u"customization")
            return Role::Customization;
        break;
    case Role::Customization: {
        const CustomizationNode &customization = os.versions.back().customizations.back();
        if (name == u"file")
            return Role::CustomizationFile;
        if (name == u"machine")
            return Role::Machine;
        if (name == u"title" && !customization.titleSeen)
            return Role::CustomizationTitle;
        if (name == u"description" && !customization.descriptionSeen)
            return Role::CustomizationDescription;
        break;
    }
    case Role::Machine:
        if (name == u"file")
            return Role::MachineFile;
        break;
    default:
        break;
    }
    return Role::Ignored;
}

bool isTextRole(Role role)
{
    switch (role) {
    case Role::OsDescription:
    case Role::OsFile:
    case Role::VersionFile:
    case Role::CustomizationTitle:
    case Role::CustomizationDescription:
    case Role::CustomizationFile:
    case Role::MachineFile:
        return true;
    default:
        return false;
    }
}

} // namespace

CatalogueEntries readCatalogue(const QByteArray &xml, const QString &baseUrl)
{
    if (xml.size() > maxCatalogueBytes || !attributeCountsWithinLimit(xml))
        return {};

    QXmlStreamReader reader(xml);
    // Names are matched as written, prefix included.
    reader.setNamespaceProcessing(false);

    CatalogueEntries entries;
    qint64 pairBudget = maxStoredFilePairs;
    OsNode os;
    // Roles of the open elements down to deepestRoleDepth; depth counts the open elements.
    std::array<Role, deepestRoleDepth + 1> roles{};
    qint64 depth = 0;
    // The element whose text is being collected (depth 0: none) and its text so far.
    qint64 textDepth = 0;
    Role textRole = Role::Ignored;
    QString text;
    FileNode file; // the file element being read

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            // Declarations are never expanded: the document is read as not being a catalogue.
            return {};
        case QXmlStreamReader::StartElement: {
            ++depth;
            const Role parent =
                depth == 1 ? Role::Document
                           : (depth - 1 <= deepestRoleDepth ? roles[depth - 1] : Role::Ignored);
            const Role role =
                depth == 1
                    ? Role::Document
                    : (textDepth ? Role::Ignored : childRole(parent, reader.qualifiedName(), os));
            if (depth <= deepestRoleDepth)
                roles[depth] = role;
            switch (role) {
            case Role::Os:
                os = OsNode();
                os.id = idAttribute(reader);
                if (os.id.size() > maxCatalogueValueChars)
                    return {};
                break;
            case Role::Version:
                os.versions.push_back(VersionNode{idAttribute(reader), {}, {}});
                if (os.versions.back().id.size() > maxCatalogueValueChars)
                    return {};
                break;
            case Role::Customization: {
                CustomizationNode customization;
                customization.id = idAttribute(reader);
                if (customization.id.size() > maxCatalogueValueChars)
                    return {};
                os.versions.back().customizations.push_back(std::move(customization));
                break;
            }
            case Role::Machine:
                os.versions.back().customizations.back().machines.push_back(
                    MachineNode{idAttribute(reader), {}});
                if (os.versions.back().customizations.back().machines.back().id.size() >
                    maxCatalogueValueChars)
                    return {};
                break;
            case Role::OsDescription:
                os.descriptionSeen = true;
                break;
            case Role::CustomizationTitle:
                os.versions.back().customizations.back().titleSeen = true;
                break;
            case Role::CustomizationDescription:
                os.versions.back().customizations.back().descriptionSeen = true;
                break;
            default:
                break;
            }
            switch (role) {
            case Role::OsFile:
            case Role::VersionFile:
            case Role::CustomizationFile:
            case Role::MachineFile:
                file = fileAttributes(reader);
                break;
            default:
                break;
            }
            if (isTextRole(role)) {
                textDepth = depth;
                textRole = role;
                text.clear();
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // A run of plain text that is white space alone is not part of an element's text (a
            // DOM drops such nodes too); it matters where it stands between two other runs. A
            // CDATA section always counts.
            if (textDepth && (reader.isCDATA() || !isBlank(reader.text())))
                text += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            const Role role = depth <= deepestRoleDepth ? roles[depth] : Role::Ignored;
            if (depth == textDepth) {
                textDepth = 0;
                const QString value = text.trimmed();
                if (value.size() > maxCatalogueValueChars)
                    return {};
                file.name = value;
                switch (textRole) {
                case Role::OsDescription:
                    os.description = value;
                    break;
                case Role::OsFile:
                    os.files.append(file);
                    break;
                case Role::VersionFile:
                    os.versions.back().files.append(file);
                    break;
                case Role::CustomizationTitle:
                    os.versions.back().customizations.back().title = value;
                    break;
                case Role::CustomizationDescription:
                    os.versions.back().customizations.back().description = value;
                    break;
                case Role::CustomizationFile:
                    os.versions.back().customizations.back().files.append(file);
                    break;
                case Role::MachineFile:
                    os.versions.back().customizations.back().machines.back().files.append(file);
                    break;
                default:
                    break;
                }
            } else if (role == Role::Customization) {
                // A level without anything below it yields nothing; drop it at once.
                auto &customizations = os.versions.back().customizations;
                if (customizations.back().machines.empty())
                    customizations.pop_back();
            } else if (role == Role::Version) {
                if (os.versions.back().customizations.empty())
                    os.versions.pop_back();
            } else if (role == Role::Os) {
                // The os's files and description may follow its versions: only now is it whole.
                if (!appendRecords(os, baseUrl, entries, pairBudget))
                    return {};
                os = OsNode();
            }
            --depth;
            break;
        }
        default:
            break;
        }
    }
    // A document cut short or broken anywhere is not a catalogue, even if some records were
    // complete before the fault.
    if (reader.hasError())
        return {};
    return entries;
}

QString urlPathSegments(const QString &text)
{
    // Most ids and names need no encoding at all; they are returned without a copy.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'-' || c == u'.' || c == u'_' || c == u'~' || c == u'/';
    });
    if (plain)
        return text;
    QString encoded;
    const QStringList segments = text.split(u'/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0)
            encoded += u'/';
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(segments.at(i)));
    }
    return encoded;
}

bool parseSha256(QStringView text, QByteArray *hex)
{
    const QStringView value = text.trimmed();
    if (value.size() != 64)
        return false;
    for (const QChar c : value) {
        const bool hexDigit =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hexDigit)
            return false;
    }
    *hex = value.toLatin1().toLower();
    return true;
}

bool parseSize(QStringView text, qint64 *size)
{
    const QStringView value = text.trimmed();
    if (value.isEmpty() || value.size() > 18)
        return false;
    qint64 n = 0;
    for (const QChar c : value) {
        if (c < u'0' || c > u'9')
            return false;
        n = n * 10 + (c.unicode() - u'0');
    }
    *size = n;
    return true;
}

FileMap::FileMap(std::initializer_list<std::pair<QString, QString>> pairs)
{
    for (const auto &pair : pairs)
        insert(pair.first, pair.second);
}

qsizetype FileMap::indexOf(const QString &name) const
{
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
    if (list.size() <= linearSearchLimit)
        return;
    for (qsizetype i = 0; i < list.size(); ++i)
        positions.insert(list.at(i).name, i);
}

void FileMap::insert(const CatalogueFile &file)
{
    const qsizetype at = indexOf(file.name);
    if (at >= 0) {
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
