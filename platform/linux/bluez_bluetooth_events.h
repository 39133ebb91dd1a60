// Bluetooth events from BlueZ: PropertiesChanged of org.bluez.Device1 on the system bus, where
// "Connected" becoming true is a connection and "Paired" becoming true is a pairing. Received on a
// bus thread and posted to the run loop, where the observers are called.
#pragma once

#include <memory>

#include "platform/bluetooth_events.h"
#include "platform/run_loop.h"

namespace orrery::platform {

class SystemBusSignals;

class BluezBluetoothEvents final : public BluetoothEvents {
public:
    // Connects to the system bus now; without one there are no events. `loop` must outlive this.
    explicit BluezBluetoothEvents(RunLoop& loop);
    ~BluezBluetoothEvents() override;

    // Call on the loop's thread.
    void addDeviceConnectedObserver(Observer observer) override;
    void addDevicePairedObserver(Observer observer) override;

    [[nodiscard]] bool connectedToBus() const;

private:
    struct Observers;
    std::shared_ptr<Observers> observers_;
    std::unique_ptr<SystemBusSignals> signals_;
};

}  // namespace orrery::platform
