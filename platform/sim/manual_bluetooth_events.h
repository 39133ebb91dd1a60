// Bluetooth events that a test (or the simulated program) sends by hand.
#pragma once

#include <vector>

#include "platform/bluetooth_events.h"

namespace orrery::sim {

class ManualBluetoothEvents final : public platform::BluetoothEvents {
public:
    void addDeviceConnectedObserver(Observer observer) override { connected_.push_back(std::move(observer)); }
    void addDevicePairedObserver(Observer observer) override { paired_.push_back(std::move(observer)); }

    // Delivers the event to every observer, in registration order, on the calling thread. An
    // observer registered meanwhile hears the next event.
    void sendDeviceConnected() { notifyAll(connected_); }
    void sendDevicePaired() { notifyAll(paired_); }

private:
    static void notifyAll(const std::vector<Observer>& observers) {
        for (std::size_t i = 0, n = observers.size(); i < n; ++i) {
            auto observer = observers[i];
            observer();
        }
    }
    std::vector<Observer> connected_;
    std::vector<Observer> paired_;
};

}  // namespace orrery::sim
