// Bluetooth events that a test (or the simulated program) sends by hand.
#pragma once

#include <vector>

#include "platform/bluetooth_events.h"

namespace orrery::fakes {

class ManualBluetoothEvents final : public platform::BluetoothEvents {
public:
    void addDeviceConnectedObserver(Observer observer) override { connected_.push_back(std::move(observer)); }
    void addDevicePairedObserver(Observer observer) override { paired_.push_back(std::move(observer)); }

    // Delivers the event to every observer, on the calling thread (see notifyObservers).
    void sendDeviceConnected() { platform::notifyObservers(connected_); }
    void sendDevicePaired() { platform::notifyObservers(paired_); }

private:
    std::vector<Observer> connected_;
    std::vector<Observer> paired_;
};

}  // namespace orrery::fakes
