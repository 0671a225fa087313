'''A storage service with one removable drive holding a stick, for python3-dbusmock.

The drive /org/freedesktop/UDisks2/drives/Stick holds the block sdb1 with a file system
mounted at MountPoint and, when SecondMountPoint is given, sdb2 mounted there too. Every call
of Unmount, PowerOff and Eject is recorded ("Unmount sdb1", "PowerOff Stick"), read back with
org.freedesktop.DBus.Mock.Calls; Plug(name, device number, mount point) and Unplug(name) add and
remove another stick as a plugged one comes and goes.

Parameters:
  DeviceNumber      the device number of sdb1 (sdb2 has the next one)     default 2065
  MountPoint        where sdb1 is mounted                                 default /media/u/STICK
  SecondMountPoint  where sdb2 is mounted; no sdb2 when empty             default ''
  CanPowerOff       the drive's CanPowerOff                               default True
  Ejectable         the drive's Ejectable                                 default True
  UnmountError      the error name every Unmount answers with; none when empty
'''

import dbus
from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

BLOCK = 'org.freedesktop.UDisks2.Block'
FILESYSTEM = 'org.freedesktop.UDisks2.Filesystem'
DRIVE = 'org.freedesktop.UDisks2.Drive'


def drive_path(name):
    return MAIN_OBJ + '/drives/' + name


def block_path(name):
    return MAIN_OBJ + '/block_devices/' + name


def record(mock, call):
    mockobject.objects[MAIN_OBJ].calls.append(call)


def add_drive(mock, name, can_power_off, ejectable):
    path = drive_path(name)

    def power_off(self, options):
        record(self, 'PowerOff ' + name)

    def eject(self, options):
        record(self, 'Eject ' + name)

    mock.AddObject(path, DRIVE, {
        'Removable': dbus.Boolean(True),
        'CanPowerOff': dbus.Boolean(can_power_off),
        'Ejectable': dbus.Boolean(ejectable),
    }, [('PowerOff', 'a{sv}', '', power_off), ('Eject', 'a{sv}', '', eject)])
    return path


def add_filesystem(mock, name, drive, number, mount_point, unmount_error):
    path = block_path(name)
    mock.AddObject(path, BLOCK, {
        'Drive': dbus.ObjectPath(drive),
        'DeviceNumber': dbus.UInt64(number),
        'Device': dbus.ByteArray(('/dev/' + name).encode() + b'\0'),
        'PreferredDevice': dbus.ByteArray(('/dev/' + name).encode() + b'\0'),
        'Size': dbus.UInt64(8 << 30),
        'IdLabel': dbus.String(name.upper()),
        'ReadOnly': dbus.Boolean(False),
        'HintSystem': dbus.Boolean(False),
        'HintIgnore': dbus.Boolean(False),
    }, [])

    def unmount(self, options):
        record(self, 'Unmount ' + name)
        if unmount_error:
            raise dbus.exceptions.DBusException('Error unmounting /dev/%s: refused by the test' % name,
                                                name=unmount_error)
        self.props[FILESYSTEM]['MountPoints'] = dbus.Array([], signature='ay')

    obj = mockobject.objects[path]
    obj.AddProperties(FILESYSTEM, {
        'MountPoints': dbus.Array([dbus.ByteArray(mount_point.encode() + b'\0')], signature='ay'),
    })
    obj.AddMethods(FILESYSTEM, [('Unmount', 'a{sv}', '', unmount)])
    return path


def load(mock, parameters):
    mock.calls = []
    mock.AddProperties(MAIN_IFACE, {'Version': dbus.String('2.9.4')})
    drive = add_drive(mock, 'Stick', parameters.get('CanPowerOff', True),
                      parameters.get('Ejectable', True))
    number = parameters.get('DeviceNumber', 2065)
    error = parameters.get('UnmountError', '')
    add_filesystem(mock, 'sdb1', drive, number, parameters.get('MountPoint', '/media/u/STICK'),
                   error)
    if parameters.get('SecondMountPoint'):
        add_filesystem(mock, 'sdb2', drive, number + 1, parameters['SecondMountPoint'], error)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Calls(self):
    return dbus.Array(self.calls, signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='sts', out_signature='')
def Plug(self, name, number, mount_point):
    drive = add_drive(self, name, True, True)
    self.object_manager_emit_added(drive)
    self.object_manager_emit_added(add_filesystem(self, name + '1', drive, number, mount_point, ''))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def Unplug(self, name):
    for path in (block_path(name + '1'), drive_path(name)):
        self.object_manager_emit_removed(path)
        self.RemoveObject(path)
