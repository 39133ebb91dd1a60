// Sleep, wake and Bluetooth events that a test (or the simulated program's control object) sends
// by hand.
#pragma once

#include <vector>

#include "platform/helper_events.h"

namespace orrery::fakes {

class ManualEvents : public platform::HelperEvents {
public:
    void addWillSleepObserver(platform::Observer observer) override { willSleep_.push_back(std::move(observer)); }
    void addDidWakeObserver(platform::Observer observer) override { didWake_.push_back(std::move(observer)); }
    void addDeviceConnectedObserver(platform::Observer observer) override { connected_.push_back(std::move(observer)); }
    void addDevicePairedObserver(platform::Observer observer) override { paired_.push_back(std::move(observer)); }

    // Delivers the event to every observer, on the calling thread (see notifyObservers).
    void sendWillSleep() { platform::notifyObservers(willSleep_); }
    void sendDidWake() { platform::notifyObservers(didWake_); }
    void sendDeviceConnected() { platform::notifyObservers(connected_); }
    void sendDevicePaired() { platform::notifyObservers(paired_); }

private:
    std::vector<platform::Observer> willSleep_;
    std::vector<platform::Observer> didWake_;
    std::vector<platform::Observer> connected_;
    std::vector<platform::Observer> paired_;
};

}  // namespace orrery::fakes
