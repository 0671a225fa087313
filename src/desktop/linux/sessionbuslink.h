#pragma once

#include <QDBusConnection>
#include <QObject>

#include <memory>

// The desktop session's bus, opened off the GUI thread: connecting waits for the bus daemon's
// answer, which a stuck session would keep the window waiting for; a bus that does not answer
// at all is not connected to (busprobe.h), so that nothing waits for it when the program ends.
// connected() comes in the owner's thread once the bus is up; with no session bus it never comes,
// and connection() stays unconnected, so everything sent through it is simply not sent.
class SessionBusLink : public QObject
{
    Q_OBJECT
public:
    explicit SessionBusLink(QObject *parent = nullptr);
    ~SessionBusLink() override;

    bool isConnected() const { return bus.isConnected(); }
    QDBusConnection connection() const { return bus; }

signals:
    void connected();

private:
    struct Handoff;
    void take(const QDBusConnection &opened);

    QDBusConnection bus{QString()};
    std::shared_ptr<Handoff> handoff; // shared with the connecting task
};
