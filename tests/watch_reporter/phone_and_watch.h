// The `mobileDevices` member of a machine with one phone and its paired watch, shared by the
// reporter's tests.
#pragma once

namespace orrery::watch_reporter::test {

inline constexpr const char* kPhoneAndWatch = R"([{
  "values": {"DeviceName": "Phone", "DeviceClass": "iPhone", "BluetoothAddress": "AA:BB:CC:DD:EE:01",
             "com.apple.mobile.battery/BatteryCurrentCapacity": 80,
             "com.apple.mobile.battery/BatteryIsCharging": false},
  "companionProxy": {"PairedDevicesArray": ["gizmo-1"],
                     "registry": {"gizmo-1": {"DeviceClass": "Watch", "DeviceName": "Watch",
                                              "BatteryCurrentCapacity": 64, "BatteryIsCharging": true,
                                              "BluetoothAddress": "AA:BB:CC:DD:EE:02"}}}}])";

}  // namespace orrery::watch_reporter::test
