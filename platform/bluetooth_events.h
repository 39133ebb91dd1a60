// The Bluetooth events the helper reacts to: a device connected, a device paired. Delivered on the
// main run loop's thread, whatever thread the platform learns them on.
//
// Observers are never removed. An object that may end before the source wraps the observers it
// registers with its Lifetime (common/lifetime.h), so that they do nothing once it is gone.
#pragma once

#include "platform/observers.h"

namespace orrery::platform {

class BluetoothEvents {
public:
    virtual ~BluetoothEvents() = default;
    // Call on the loop's thread.
    virtual void addDeviceConnectedObserver(Observer observer) = 0;
    virtual void addDevicePairedObserver(Observer observer) = 0;
};

}  // namespace orrery::platform
