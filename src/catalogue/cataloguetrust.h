#pragma once

#include <QString>
#include <QStringList>

// The public keys the program trusts for the catalogue, as the build set them
// (-DKABRINO_CATALOGUE_KEYS="<key>;<key>"); empty in a build without keys, where catalogues are
// not signed. Nothing at run time adds to or removes from this list.
QStringList builtInCatalogueKeys();

// What the worker needs to trust a catalogue. The real program keeps the defaults; tests set
// their own keys and settings file through this API to get a keyed worker without a keyed build.
struct CatalogueTrust
{
    // Minisign public keys (base64); with none, the catalogue is taken unsigned as it comes.
    QStringList keys = builtInCatalogueKeys();
    // Where the highest serial seen is kept: an INI file, or empty for the program's settings.
    QString settingsFile;

    bool required() const { return !keys.isEmpty(); }
};

// The highest serial of a verified catalogue seen on this computer, so that an older signed
// catalogue cannot be replayed. Any thread; each call reads or writes the settings anew.
class CatalogueSerialMemory
{
public:
    explicit CatalogueSerialMemory(const QString &settingsFile = QString());

    // -1 while none was seen.
    qint64 highest() const;
    // Keeps serial if it is higher than the one kept.
    void remember(qint64 serial);

private:
    QString file;
};
