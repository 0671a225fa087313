#pragma once

#include <QMap>
#include <QObject>
#include <QStringList>

#include <memory>

// Reads the free space of the offered sticks on one thread of its own, started with the first
// read and kept for the next: a re-list starts no thread. A read that waits on a dead stick holds
// only that thread; reads asked for meanwhile replace each other, so that the newest is read
// once it is free. Nothing waits for the thread, neither this object's end nor the program's.
class FreeSpaceReader : public QObject
{
    Q_OBJECT
public:
    explicit FreeSpaceReader(QObject *parent = nullptr);
    ~FreeSpaceReader() override;

    // Reads the free bytes of each mount point; found() comes with the same generation.
    void read(const QStringList &mountPoints, quint64 generation);

    struct Shared; // what the thread and this object share

signals:
    // The free bytes of the mount points that could be read.
    void found(quint64 generation, const QMap<QString, quint64> &freeBytes);

private:
    std::shared_ptr<Shared> shared; // with the thread, which may outlive this object
};
