#pragma once

#include <QDBusPendingCall>

// The storage service's name and root object on the system bus, and the calls both the listing
// and the removal make.
inline constexpr char udisksService[] = "org.freedesktop.UDisks2";
inline constexpr char udisksRootPath[] = "/org/freedesktop/UDisks2";

// Lets QtDBus take GetManagedObjects' answer apart into ManagedObjects.
void registerUDisksTypes();

// GetManagedObjects on the system bus, asynchronously.
QDBusPendingCall managedObjectsCall();

// A method of the service that takes only an options dictionary, asynchronously. The timeout is
// long: the desktop's password question may come up in between, and a drive may take its time
// to flush and power off.
QDBusPendingCall udisksCall(const QString &path, const QString &interface, const QString &method);
