#pragma once

#include "desktopservices.h"

#include <QAbstractNativeEventFilter>
#include <QMap>

#include <memory>

// The removable drives Windows has mounted, followed on a thread of its own: it lists them when
// started, when Windows says a device came or went (WM_DEVICECHANGE to any of the program's
// windows), and every two seconds for what that message does not tell (a drive letter given or
// taken, a stick formatted). A listing that waits on a dead stick holds only that thread;
// nothing waits for it, neither this object's end nor the program's.
class WindowsStickList : public StickList, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit WindowsStickList(QObject *parent = nullptr);
    ~WindowsStickList() override;

    void start() override;
    QList<OfferedStick> sticks() const override { return offered; }
    std::optional<quint64> freeBytesAt(const QString &mountPoint) const override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    struct Shared; // what the thread and this object share
    // A new listing from the thread, on this object's thread.
    void take(const QList<OfferedStick> &sticks, const QMap<QString, quint64> &freeBytes);

private:
    std::shared_ptr<Shared> shared;
    QList<OfferedStick> offered;
    QMap<QString, quint64> free;
    bool started = false;
};
