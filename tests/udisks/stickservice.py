'''A storage service with one removable drive holding a stick, for python3-dbusmock.

The drive /org/freedesktop/UDisks2/drives/Stick holds the block sdb1 with a file system
mounted at MountPoint and, when SecondMountPoint is given, sdb2 mounted there too. Every call
of Unmount, Lock, PowerOff and Eject is recorded ("Unmount sdb1", "PowerOff Stick"), read back
with org.freedesktop.DBus.Mock.Calls; Plug(name, device number, mount point) and Unplug(name) add
and remove another stick as a plugged one comes and goes, and Swap() puts another stick of the
same model in the drive's place (same object and device numbers, another serial). Like the real
service, PowerOff and Eject refuse while a file system of the drive is mounted or an encrypted
partition of it is unlocked; Unmount takes off one mount point at a time, the last first.

Parameters:
  DeviceNumber      the device number of sdb1 (sdb2 has the next one)     default 2065
  MountPoint        where sdb1 is mounted                                 default /media/u/STICK
  SecondMountPoint  where sdb2 is mounted; no sdb2 when empty             default ''
  CanPowerOff       the drive's CanPowerOff                               default True
  Ejectable         the drive's Ejectable                                 default True
  UnmountError      the error name every Unmount answers with; none when empty
  BindMountPoint    a second place sdb1 is mounted (a bind mount); none when empty
  UnmountLeaves     Unmount answers success and leaves the mount points as they are
  EncryptedMountPoint  an encrypted partition sdb3, unlocked as dm_0 (device number 0xfe00)
                    and mounted there; none when empty
  SwapAfterUnmount  the first Unmount swaps the stick (as Swap()) once it is done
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
ENCRYPTED = 'org.freedesktop.UDisks2.Encrypted'
FAILED = 'org.freedesktop.UDisks2.Error.Failed'


def drive_path(name):
    return MAIN_OBJ + '/drives/' + name


def block_path(name):
    return MAIN_OBJ + '/block_devices/' + name


def record(mock, call):
    mockobject.objects[MAIN_OBJ].calls.append(call)


def main_object():
    return mockobject.objects[MAIN_OBJ]


def in_use(name):
    """What keeps the drive `name` from being powered off, as the service words it; '' if nothing."""
    for path, obj in list(mockobject.objects.items()):
        if not path.startswith(MAIN_OBJ + '/block_devices/'):
            continue
        block = obj.props.get(BLOCK, {})
        backing = str(block.get('CryptoBackingDevice', '/'))
        owner = backing if backing != '/' else path
        drive = str(mockobject.objects[owner].props[BLOCK].get('Drive', '/')) \
            if owner in mockobject.objects else '/'
        if drive != drive_path(name):
            continue
        device = bytes(block.get('Device', b'')).rstrip(b'\0').decode()
        if obj.props.get(FILESYSTEM, {}).get('MountPoints'):
            return 'Device %s is mounted' % device
        if str(obj.props.get(ENCRYPTED, {}).get('CleartextDevice', '/')) != '/':
            return 'Encrypted device %s is unlocked' % device
    return ''


def add_drive(mock, name, can_power_off, ejectable):
    path = drive_path(name)

    def finish(self, method):
        record(self, method + ' ' + name)
        busy = in_use(name)
        if busy:
            raise dbus.exceptions.DBusException('The drive in use: ' + busy, name=FAILED)

    def power_off(self, options):
        finish(self, 'PowerOff')

    def eject(self, options):
        finish(self, 'Eject')

    mock.AddObject(path, DRIVE, {
        'Removable': dbus.Boolean(True),
        'Serial': dbus.String('KB-' + name),
        'CanPowerOff': dbus.Boolean(can_power_off),
        'Ejectable': dbus.Boolean(ejectable),
    }, [('PowerOff', 'a{sv}', '', power_off), ('Eject', 'a{sv}', '', eject)])
    return path


def swap():
    mockobject.objects[drive_path('Stick')].props[DRIVE]['Serial'] = dbus.String('KB-Other')


def add_filesystem(mock, name, drive, number, mount_points, unmount_error, leaves=False,
                   then=None, extra=None):
    path = block_path(name)
    properties = {
        'Drive': dbus.ObjectPath(drive),
        'DeviceNumber': dbus.UInt64(number),
        'Device': dbus.ByteArray(('/dev/' + name).encode() + b'\0'),
        'PreferredDevice': dbus.ByteArray(('/dev/' + name).encode() + b'\0'),
        'Size': dbus.UInt64(8 << 30),
        'IdLabel': dbus.String(name.upper()),
        'ReadOnly': dbus.Boolean(False),
        'HintSystem': dbus.Boolean(False),
        'HintIgnore': dbus.Boolean(False),
        'CryptoBackingDevice': dbus.ObjectPath('/'),
    }
    properties.update(extra or {})
    mock.AddObject(path, BLOCK, properties, [])

    def unmount(self, options):
        record(self, 'Unmount ' + name)
        if unmount_error:
            raise dbus.exceptions.DBusException('Error unmounting /dev/%s: refused by the test' % name,
                                                name=unmount_error)
        if not leaves:
            points = list(self.props[FILESYSTEM]['MountPoints'])
            self.props[FILESYSTEM]['MountPoints'] = dbus.Array(points[:-1], signature='ay')
        if then:
            then()

    obj = mockobject.objects[path]
    obj.AddProperties(FILESYSTEM, {
        'MountPoints': dbus.Array([dbus.ByteArray(p.encode() + b'\0') for p in mount_points],
                                  signature='ay'),
    })
    obj.AddMethods(FILESYSTEM, [('Unmount', 'a{sv}', '', unmount)])
    return path


def add_encrypted(mock, drive, number, mount_point):
    """sdb3, encrypted, unlocked as dm_0 with a file system mounted at mount_point."""
    path = block_path('sdb3')
    cleartext = block_path('dm_0')
    mock.AddObject(path, BLOCK, {
        'Drive': dbus.ObjectPath(drive),
        'DeviceNumber': dbus.UInt64(number),
        'Device': dbus.ByteArray(b'/dev/sdb3\0'),
        'Size': dbus.UInt64(1 << 30),
        'IdLabel': dbus.String(''),
        'ReadOnly': dbus.Boolean(False),
        'HintSystem': dbus.Boolean(False),
        'HintIgnore': dbus.Boolean(False),
        'CryptoBackingDevice': dbus.ObjectPath('/'),
    }, [])

    def lock(self, options):
        record(self, 'Lock sdb3')
        if mockobject.objects[cleartext].props[FILESYSTEM]['MountPoints']:
            raise dbus.exceptions.DBusException('Error locking /dev/sdb3: the cleartext is mounted',
                                                name=FAILED)
        self.props[ENCRYPTED]['CleartextDevice'] = dbus.ObjectPath('/')
        main_object().object_manager_emit_removed(cleartext)
        main_object().RemoveObject(cleartext)

    obj = mockobject.objects[path]
    obj.AddProperties(ENCRYPTED, {'CleartextDevice': dbus.ObjectPath(cleartext)})
    obj.AddMethods(ENCRYPTED, [('Lock', 'a{sv}', '', lock)])
    add_filesystem(mock, 'dm_0', '/', 0xfe00, [mount_point], '',
                   extra={'CryptoBackingDevice': dbus.ObjectPath(path)})


def load(mock, parameters):
    mock.calls = []
    mock.AddProperties(MAIN_IFACE, {'Version': dbus.String('2.9.4')})
    drive = add_drive(mock, 'Stick', parameters.get('CanPowerOff', True),
                      parameters.get('Ejectable', True))
    number = parameters.get('DeviceNumber', 2065)
    error = parameters.get('UnmountError', '')
    points = [parameters.get('MountPoint', '/media/u/STICK')]
    if parameters.get('BindMountPoint'):
        points.append(parameters['BindMountPoint'])
    swapped = []

    def swap_once():
        if parameters.get('SwapAfterUnmount') and not swapped:
            swapped.append(True)
            swap()

    add_filesystem(mock, 'sdb1', drive, number, points, error,
                   leaves=parameters.get('UnmountLeaves', False), then=swap_once)
    if parameters.get('SecondMountPoint'):
        add_filesystem(mock, 'sdb2', drive, number + 1, [parameters['SecondMountPoint']], error)
    if parameters.get('EncryptedMountPoint'):
        add_encrypted(mock, drive, number + 2, parameters['EncryptedMountPoint'])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Calls(self):
    return dbus.Array(self.calls, signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='sts', out_signature='')
def Plug(self, name, number, mount_point):
    drive = add_drive(self, name, True, True)
    self.object_manager_emit_added(drive)
    self.object_manager_emit_added(add_filesystem(self, name + '1', drive, number, [mount_point], ''))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def Swap(self):
    swap()


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def Unplug(self, name):
    for path in (block_path(name + '1'), drive_path(name)):
        self.object_manager_emit_removed(path)
        self.RemoveObject(path)
