#pragma once

#include <QString>
#include <QStringList>

// Whether a D-Bus bus answers at all, asked with a bound. The toolkit's own connecting waits 25 s
// for a bus that accepts the connection and then says nothing (a stopped or stuck daemon), and
// the program's end waits for that connecting as well; a bus that does not answer here is not
// asked through the toolkit at all.

// The session bus's address as the D-Bus library finds it: the environment's, else the user's
// runtime folder's "bus" socket where there is one; empty when neither names one.
QString sessionBusAddress();
// The system bus's address: the environment's, else the standard socket.
QString systemBusAddress();

// The UNIX sockets an address names, in its order: a path, or "@name" for an abstract one.
// Empty when any of its entries is of another kind (TCP, autolaunch...), which is not probed.
QStringList busSockets(const QString &address);

// True when the first socket of the address that takes the connection answers the first line
// of the handshake within timeoutMs, or when the address is not one that is probed; false when
// no socket takes the connection or the one that does stays silent. It waits: call it off the
// GUI thread, on a thread nothing waits for.
bool busAnswers(const QString &address, int timeoutMs = 5000);
