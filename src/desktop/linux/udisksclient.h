#pragma once

#include "desktopservices.h"
#include "udisksstate.h"

#include <QMap>

#include <optional>

class FreeSpaceReader;

// Follows what the storage service (UDisks2 on the system bus) manages: lists its objects once
// the bus is reached, and again whenever a device comes or goes or a file system is mounted or
// unmounted. Every call is asynchronous; the bus is reached off the GUI thread. Without a bus
// or a service it stays empty and says nothing.
class UDisksClient : public StickList
{
    Q_OBJECT
public:
    explicit UDisksClient(QObject *parent = nullptr);

    // Reaches the bus and lists; a second call does nothing.
    void start() override;

    // True once a listing arrived: the service runs and answers.
    bool available() const { return listed; }
    const StorageState &state() const { return current; }
    QList<OfferedStick> sticks() const override { return offeredSticks(current); }
    std::optional<quint64> freeBytesAt(const QString &mountPoint) const override;

private slots:
    void objectsChanged();

private:
    void connected(bool connected);
    void list();
    void readFreeSpace();

    bool started = false;
    bool listed = false;
    bool listing = false;   // a GetManagedObjects call is out
    bool listAgain = false; // something changed while it was out
    quint64 generation = 0; // of the listing, so that an older free-space read is dropped
    StorageState current;
    QMap<QString, quint64> free;
    FreeSpaceReader *freeSpace = nullptr; // made with the first read
};
