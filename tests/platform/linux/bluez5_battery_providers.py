'''python3-dbusmock's bluez5 template with BlueZ's battery provider manager.

AddBatteryProviderManager(adapter) gives an adapter org.bluez.BatteryProviderManager1 as bluetoothd
5.56 and later does: listed by GetManagedObjects (with no properties), announced with
InterfacesAdded, and with RegisterBatteryProvider(o) and UnregisterBatteryProvider(o), whose calls
the adapter's mock records (GetCalls).
'''

import dbus

from dbusmock import mockobject
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 (the template's methods and load())
from dbusmock.templates.bluez5 import BLUEZ_MOCK_IFACE

BATTERY_PROVIDER_MANAGER_IFACE = 'org.bluez.BatteryProviderManager1'


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='')
def AddBatteryProviderManager(self, device_name):
    path = '/org/bluez/' + device_name
    adapter = mockobject.objects[path]
    adapter.props[BATTERY_PROVIDER_MANAGER_IFACE] = dbus.Dictionary({}, signature='sv')
    adapter.AddMethods(BATTERY_PROVIDER_MANAGER_IFACE, [
        ('RegisterBatteryProvider', 'o', '', ''),
        ('UnregisterBatteryProvider', 'o', '', ''),
    ])
    self.EmitSignal('org.freedesktop.DBus.ObjectManager', 'InterfacesAdded', 'oa{sa{sv}}', [
        dbus.ObjectPath(path),
        {BATTERY_PROVIDER_MANAGER_IFACE: dbus.Dictionary({}, signature='sv')},
    ])
