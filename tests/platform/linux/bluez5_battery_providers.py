'''python3-dbusmock's bluez5 template with BlueZ's battery provider manager.

AddBatteryProviderManager(adapter, refusing) gives an adapter org.bluez.BatteryProviderManager1 as bluetoothd
5.56 and later does: listed by GetManagedObjects (with no properties), announced with
InterfacesAdded, and with RegisterBatteryProvider(o) and UnregisterBatteryProvider(o), whose calls
the adapter's mock records (GetCalls). A refusing manager answers every registration with
org.bluez.Error.NotPermitted, as a policy would.
'''

import dbus

from dbusmock import mockobject
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 (the template's methods and load())
from dbusmock.templates.bluez5 import BLUEZ_MOCK_IFACE

BATTERY_PROVIDER_MANAGER_IFACE = 'org.bluez.BatteryProviderManager1'


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sb', out_signature='')
def AddBatteryProviderManager(self, device_name, refusing):
    path = '/org/bluez/' + device_name
    adapter = mockobject.objects[path]
    adapter.props[BATTERY_PROVIDER_MANAGER_IFACE] = dbus.Dictionary({}, signature='sv')
    refusal = ("raise dbus.exceptions.DBusException('Operation not permitted', "
               "name='org.bluez.Error.NotPermitted')") if refusing else ''
    adapter.AddMethods(BATTERY_PROVIDER_MANAGER_IFACE, [
        ('RegisterBatteryProvider', 'o', '', refusal),
        ('UnregisterBatteryProvider', 'o', '', ''),
    ])
    self.EmitSignal('org.freedesktop.DBus.ObjectManager', 'InterfacesAdded', 'oa{sa{sv}}', [
        dbus.ObjectPath(path),
        {BATTERY_PROVIDER_MANAGER_IFACE: dbus.Dictionary({}, signature='sv')},
    ])
