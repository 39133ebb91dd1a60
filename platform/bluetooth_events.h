// The Bluetooth events the helper reacts to: a device connected, a device paired. Delivered on the
// main run loop's thread, whatever thread the platform learns them on.
//
// Observers are never removed: the objects that register live for the whole process (tests that
// build short-lived observers guard them themselves).
#pragma once

#include "platform/observers.h"

namespace orrery::platform {

class BluetoothEvents {
public:
    using Observer = platform::Observer;
    virtual ~BluetoothEvents() = default;
    virtual void addDeviceConnectedObserver(Observer observer) = 0;
    virtual void addDevicePairedObserver(Observer observer) = 0;
};

// The process's source of Bluetooth events on the platform the program was built with. Call first
// on the main thread.
BluetoothEvents& bluetoothEvents();

}  // namespace orrery::platform
