#pragma once

#include "removablestick.h"

#include <QString>

// How Windows' answer to an ejection (CM_Request_Device_EjectW) reads in the removal's result
// box. Pure, so that it is tested on every system; win32/windowseject.cpp asks.

// PNP_VETO_TYPE's values, spelled out here; win32/ checks them against the system's headers.
enum class EjectVeto
{
    Unknown = 0,
    LegacyDevice = 1,
    PendingClose = 2,
    WindowsApp = 3,
    WindowsService = 4,
    OutstandingOpen = 5,
    Device = 6,
    Driver = 7,
    IllegalDeviceRequest = 8,
    InsufficientPower = 9,
    NonDisableable = 10,
    LegacyDriver = 11,
    InsufficientRights = 12,
    AlreadyRemoved = 13
};

// The outcome of an ejection: configRet is what the call returned (CR_SUCCESS is 0), vetoType
// and vetoName what it filled in (the program, service or device Windows names as the reason).
// Done only when it returned success with no veto. A veto that means something still has the
// stick open reads as a busy stick (the same text as elsewhere, and 再试一次); one for want of
// rights as not authorised; a device already gone as a stick pulled out. Windows' reason and
// name follow on a line of their own.
RemovalOutcome ejectOutcome(quint32 configRet, int vetoType, const QString &vetoName);
