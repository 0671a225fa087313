#include "catalogue.h"

#include "systemencodings.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// ---- What the XML reader is shown before it reads ----
//
// Two things are found before QXmlStreamReader reads a single element, by one walk over the
// markup. A document type declaration: the reader reports one anywhere in the document, even
// inside the document element, and then expands its entities wherever they are referenced,
// also inside elements the walk below skips unread. And start tags with very many attributes:
// the reader compares every attribute of a tag with all earlier ones of that tag, so 40,000
// attributes on one tag take seconds and a few million take hours.

// A catalogue element carries an id and perhaps a few more; a document with a start tag beyond
// this is not read.
constexpr int maxAttributesPerTag = 256;

// The encoding the document's XML declaration names, empty when it has none; nullopt when the
// declaration is broken or names an encoding the reader cannot decode. The declaration stands
// at the very start: the reader is given the document piece by piece until it has read it.
std::optional<QString> declaredEncoding(const QByteArray &xml)
{
    constexpr qsizetype piece = 4096;
    QXmlStreamReader reader;
    for (qsizetype fed = 0; fed < xml.size(); fed += piece) {
        reader.addData(xml.mid(fed, piece));
        if (reader.readNext() != QXmlStreamReader::Invalid)
            return reader.documentEncoding().toString();
        if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            return std::nullopt;
    }
    return QString();
}

// The document's characters as the reader decodes them, one byte each: ASCII as itself, every
// other character as 0x80, so that only real markup is taken for markup. A walk over the bytes
// themselves would be shown other characters than the reader sees wherever an encoding writes
// ASCII otherwise ("+ADw-" is "<" in UTF-7) or writes a character in units that look like
// ASCII. nullopt when the document cannot be read at all.
std::optional<QByteArray> markupCharacters(const QByteArray &xml)
{
    // The reader's first guess: a byte order mark, or the "<" every document starts with.
    const QStringConverter::Encoding guessed =
        QStringConverter::encodingForData(xml, u'<').value_or(QStringConverter::Utf8);
    const std::optional<QString> declared = declaredEncoding(xml);
    if (!declared)
        return std::nullopt;
    QStringDecoder decoder = declared->isEmpty() ? QStringDecoder(guessed)
                                                 : QStringDecoder(declared->toUtf8().constData());
    if (!decoder.isValid())
        return std::nullopt;
    const bool switches = qstrcmp(decoder.name(), QStringConverter::nameForEncoding(guessed)) != 0;
    // UTF-8 writes ASCII as itself and nothing else in bytes below 0x80: nearly every
    // catalogue is walked as it is, without a copy.
    if (!switches && guessed == QStringConverter::Utf8)
        return xml;

    const QString text = decoder.decode(xml);
    if (switches) {
        // The reader reads the declaration in the guessed encoding and all after it in the
        // declared one. Where the two disagree on the declaration itself, what follows is not
        // what either decoding shows: such a document is not read.
        const QString guessedText = QStringDecoder(guessed).decode(xml);
        const qsizetype end = guessedText.indexOf(u"?>");
        if (end < 0 || !text.startsWith(QStringView(guessedText).first(end + 2)))
            return std::nullopt;
    }
    QByteArray characters(text.size(), Qt::Uninitialized);
    std::transform(text.cbegin(), text.cend(), characters.begin(),
                   [](QChar c) { return c.unicode() < 0x80 ? char(c.unicode()) : char(0x80); });
    return characters;
}

// Index just past the first occurrence of the pattern at or after from, or the end.
qsizetype skipPast(QByteArrayView text, qsizetype from, QByteArrayView pattern)
{
    const qsizetype at = text.indexOf(pattern, from);
    return at < 0 ? text.size() : at + pattern.size();
}

// Walks the markup: false when it holds a document type declaration or a start tag with more
// than maxAttributesPerTag attributes, counted by their "=" signs outside quoted values.
// Comments, CDATA sections and processing instructions are skipped, so their contents never
// count. In a document the reader accepts, the walk meets the markup the reader meets; input that
// is not well-formed may be walked wrongly, but the reader rejects it anyway.
bool markupWithinLimits(QByteArrayView text)
{
    qsizetype i = 0;
    while ((i = text.indexOf('<', i)) >= 0) {
        const QByteArrayView rest = text.sliced(++i);
        if (rest.startsWith("!--")) {
            i = skipPast(text, i + 3, "-->");
        } else if (rest.startsWith("![CDATA[")) {
            i = skipPast(text, i + 8, "]]>");
        } else if (rest.startsWith('?')) {
            i = skipPast(text, i + 1, "?>");
        } else if (rest.startsWith('!')) {
            // The only other markup declaration outside a DTD is the DTD: never expanded, the
            // document is read as not being a catalogue.
            return false;
        } else {
            // A start or an end tag; only start tags have attributes.
            const bool startTag = !rest.startsWith('/');
            char quote = 0;
            int attributes = 0;
            for (; i < text.size(); ++i) {
                const char c = text[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    ++i;
                    break;
                } else if (c == '=' && startTag && ++attributes > maxAttributesPerTag) {
                    return false;
                }
            }
        }
    }
    return true;
}

// ---- The catalogue as read, one node per level ----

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
    FileNodes files;
    std::vector<VersionNode> versions;
};

// ---- Records from the nodes ----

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

// ---- The reader: one function per level ----

bool isBlank(QStringView text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// Reads the document element's "os" children, their "version" children and so on down to the
// files. An element of another name, or a "title" or "description" after the first of its
// level, is skipped with everything in it. Any fault makes the reader's error, and a document
// with an error gives no records. readNextStartElement() and skipCurrentElement() pass over a
// document type declaration unseen: markupWithinLimits() has refused every document with one.
class CatalogueReader
{
public:
    CatalogueReader(const QByteArray &document, const QString &baseUrl)
        : xml(document), baseUrl(baseUrl)
    {
        // Names are matched as written, prefix included.
        xml.setNamespaceProcessing(false);
    }

    CatalogueEntries read()
    {
        // The document element's own name is not looked at.
        if (xml.readNextStartElement())
            readIndex();
        // Only comments, processing instructions and white space may follow it; the reader
        // makes anything else its error.
        while (!xml.atEnd())
            xml.readNext();
        // A document cut short or broken anywhere is not a catalogue, even if some records
        // were complete before the fault.
        if (xml.hasError())
            return {};
        return std::move(entries);
    }

private:
    void readIndex()
    {
        while (xml.readNextStartElement()) {
            if (xml.qualifiedName() == u"os")
                readOs();
            else
                xml.skipCurrentElement();
        }
    }

    void readOs()
    {
        OsNode os;
        os.id = readId();
        bool descriptionSeen = false;
        while (xml.readNextStartElement()) {
            const QStringView name = xml.qualifiedName();
            if (name == u"file") {
                os.files.append(readFile());
            } else if (name == u"version") {
                readVersion(os);
            } else if (name == u"description" && !descriptionSeen) {
                descriptionSeen = true;
                os.description = readText();
            } else {
                xml.skipCurrentElement();
            }
        }
        // The os's files and description may follow its versions: only now is it whole.
        if (!xml.hasError() && !appendRecords(os, baseUrl, entries, pairBudget))
            xml.raiseError(QStringLiteral("more records or file pairs than allowed"));
    }

    void readVersion(OsNode &os)
    {
        VersionNode version;
        version.id = readId();
        while (xml.readNextStartElement()) {
            const QStringView name = xml.qualifiedName();
            if (name == u"file")
                version.files.append(readFile());
            else if (name == u"customization")
                readCustomization(version);
            else
                xml.skipCurrentElement();
        }
        // A level without anything below it yields nothing.
        if (!version.customizations.empty())
            os.versions.push_back(std::move(version));
    }

    void readCustomization(VersionNode &version)
    {
        CustomizationNode customization;
        customization.id = readId();
        bool titleSeen = false;
        bool descriptionSeen = false;
        while (xml.readNextStartElement()) {
            const QStringView name = xml.qualifiedName();
            if (name == u"file") {
                customization.files.append(readFile());
            } else if (name == u"machine") {
                readMachine(customization);
            } else if (name == u"title" && !titleSeen) {
                titleSeen = true;
                customization.title = readText();
            } else if (name == u"description" && !descriptionSeen) {
                descriptionSeen = true;
                customization.description = readText();
            } else {
                xml.skipCurrentElement();
            }
        }
        if (!customization.machines.empty())
            version.customizations.push_back(std::move(customization));
    }

    void readMachine(CustomizationNode &customization)
    {
        MachineNode machine;
        machine.id = readId();
        while (xml.readNextStartElement()) {
            if (xml.qualifiedName() == u"file")
                machine.files.append(readFile());
            else
                xml.skipCurrentElement();
        }
        customization.machines.push_back(std::move(machine));
    }

    FileNode readFile()
    {
        FileNode file;
        for (const QXmlStreamAttribute &attribute : xml.attributes()) {
            if (attribute.qualifiedName() == u"sha256")
                file.malformed |= !parseSha256(attribute.value(), &file.sha256);
            else if (attribute.qualifiedName() == u"size")
                file.malformed |= !parseSize(attribute.value(), &file.size);
        }
        file.name = readText();
        return file;
    }

    // The id attribute as written; missing, it is empty.
    QString readId()
    {
        QString id;
        for (const QXmlStreamAttribute &attribute : xml.attributes()) {
            if (attribute.qualifiedName() == u"id") {
                id = attribute.value().toString();
                break;
            }
        }
        if (id.size() > maxCatalogueValueChars)
            xml.raiseError(QStringLiteral("id too long"));
        return id;
    }

    // The text of the current element and of everything inside it, trimmed. A run of plain
    // text that is white space alone is not part of it (a DOM drops such nodes too); it matters
    // where it stands between two other runs. A CDATA section always counts. Elements inside
    // are counted, not followed: nesting of any depth costs no stack.
    QString readText()
    {
        QString text;
        qint64 nesting = 0;
        for (;;) {
            switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                ++nesting;
                break;
            case QXmlStreamReader::EndElement:
                if (nesting-- == 0) {
                    text = text.trimmed();
                    if (text.size() > maxCatalogueValueChars)
                        xml.raiseError(QStringLiteral("text too long"));
                    return text;
                }
                break;
            case QXmlStreamReader::Characters:
                if (xml.isCDATA() || !isBlank(xml.text()))
                    text += xml.text();
                break;
            case QXmlStreamReader::Invalid:
                return {};
            default:
                break;
            }
        }
    }

    QXmlStreamReader xml;
    const QString baseUrl;
    CatalogueEntries entries;
    qint64 pairBudget = maxStoredFilePairs;
};

} // namespace

std::optional<QByteArray> inEncodingQtReads(const QByteArray &xml, const TextDecoder &decode)
{
    // The declaration, in the ASCII every encoding the system may be asked about writes it in
    // (UTF-16 and UTF-32, which write it otherwise, Qt knows itself): the version, then the
    // encoding's name.
    static const QRegularExpression declaration(
        QStringLiteral("^<\\?xml\\s+version\\s*=\\s*(\"[^\"]*\"|'[^']*')\\s+encoding\\s*=\\s*"
                       "(?:\"([A-Za-z][A-Za-z0-9._-]*)\"|'([A-Za-z][A-Za-z0-9._-]*)')"));
    const qsizetype end = xml.first(qMin<qsizetype>(xml.size(), 4096)).indexOf("?>");
    if (end < 0)
        return xml;
    const QString head = QString::fromLatin1(xml.first(end));
    const QRegularExpressionMatch found = declaration.match(head);
    if (!found.hasMatch())
        return xml;
    const int nameGroup = found.capturedLength(2) > 0 ? 2 : 3;
    const QString name = found.captured(nameGroup);
    if (QStringDecoder(name.toUtf8().constData()).isValid())
        return xml;
    const std::optional<QString> text = decode(xml, name);
    if (!text || !text->startsWith(QStringView(head).first(found.capturedEnd(0))))
        return std::nullopt;
    QString readable = *text;
    readable.replace(found.capturedStart(nameGroup), found.capturedLength(nameGroup),
                     QStringLiteral("UTF-8"));
    return readable.toUtf8();
}

CatalogueEntries readCatalogue(const QByteArray &xml, const QString &baseUrl)
{
    if (xml.size() > maxCatalogueBytes)
        return {};
    const std::optional<QByteArray> readable = inEncodingQtReads(xml, decodeBySystem);
    if (!readable)
        return {};
    const std::optional<QByteArray> markup = markupCharacters(*readable);
    if (!markup || !markupWithinLimits(*markup))
        return {};
    return CatalogueReader(*readable, baseUrl).read();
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
