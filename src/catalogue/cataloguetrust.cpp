/*
 * Gives the build's trusted catalogue keys and keeps the highest verified serial in settings,
 * reopened on every call.
 */
#include "cataloguetrust.h"

#include <QRegularExpression>
#include <QSettings>

#include <memory>

namespace {
const QString serialKey = QStringLiteral("catalogue/highestSerial");

std::unique_ptr<QSettings> openSettings(const QString &file)
{
    // An empty name means the program's own native user settings; any other name is an INI file.
    if (file.isEmpty())
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           QStringLiteral("kabrino"), QStringLiteral("kabrino"));
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}
} // namespace

QStringList builtInCatalogueKeys()
{
    // CMake hands the list over separated by spaces (a ';' would split the definition).
    return QString::fromLatin1(KABRINO_CATALOGUE_KEYS)
        .split(QRegularExpression(QStringLiteral("[\\s;,]+")), Qt::SkipEmptyParts);
}

CatalogueSerialMemory::CatalogueSerialMemory(const QString &settingsFile) : file(settingsFile) {}

qint64 CatalogueSerialMemory::highest() const
{
    bool ok = false;
    const qint64 serial = openSettings(file)->value(serialKey).toLongLong(&ok);
    // A missing, non-numeric or negative value reads as none seen.
    return ok && serial >= 0 ? serial : -1;
}

void CatalogueSerialMemory::remember(qint64 serial)
{
    // Only raises the kept serial, so a lower or equal one never overwrites it; sync writes it out
    // at once.
    if (serial <= highest())
        return;
    const auto settings = openSettings(file);
    settings->setValue(serialKey, serial);
    settings->sync();
}
