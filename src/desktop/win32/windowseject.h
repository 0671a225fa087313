#pragma once

#include "desktopservices.h"

// Safe removal as Windows' own "safely remove" does it: the folder's volume leads to its disk
// (IOCTL_STORAGE_GET_DEVICE_NUMBER) and the disk to its device instance; the removal asks the
// configuration manager to eject the first removable device at or above that disk (the USB
// device, for a stick), which an ordinary user may. Windows closes the volume and empties its
// cache first, or names what refuses (ejectveto.h). The stick is remembered at Next by its disk's
// device instance, which carries its serial: a stick pulled out, or another put in its place,
// is left alone.
class WindowsStickRemoval : public StickRemoval
{
    Q_OBJECT
public:
    explicit WindowsStickRemoval(QObject *parent = nullptr);

    void noteFolder(const QString &folder) override;
    // The button where the folder lies on an offered kind of drive (removabledrives.h) whose
    // disk Windows names; no line otherwise.
    RemovalOffer offer() override;
    void remove() override;

    // What is known of the stick the run writes to.
    struct Written
    {
        QString root;     // its volume's root
        quint32 disk = 0; // the disk's number then
        QString instance; // the disk's device instance; empty: not removable from here
    };

private:
    std::optional<Written> written;
    bool removing = false;
};
