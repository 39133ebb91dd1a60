// Sleep, wake and Bluetooth events that a test (or the simulated program's control object) sends
// by hand; the battery levels shown are recorded, and what is said of BlueZ is sent by hand too.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/helper_events.h"

namespace orrery::fakes {

class ManualEvents : public platform::HelperEvents {
public:
    void addWillSleepObserver(platform::Observer observer) override { willSleep_.push_back(std::move(observer)); }
    void addDidWakeObserver(platform::Observer observer) override { didWake_.push_back(std::move(observer)); }
    void addDeviceConnectedObserver(platform::Observer observer) override { connected_.push_back(std::move(observer)); }
    void addDevicePairedObserver(platform::Observer observer) override { paired_.push_back(std::move(observer)); }
    void addBluezObserver(BluezObserver observer) override { bluez_.push_back(std::move(observer)); }
    void showBatteries(std::map<std::string, int> levels) override {
        shown_.push_back(std::move(levels));
    }

    // Delivers the event to every observer, on the calling thread (see notifyObservers).
    void sendWillSleep() { platform::notifyObservers(willSleep_); }
    void sendDidWake() { platform::notifyObservers(didWake_); }
    void sendDeviceConnected() { platform::notifyObservers(connected_); }
    void sendDevicePaired() { platform::notifyObservers(paired_); }
    void sendBluez(const platform::SourceFact& fact) {
        for (std::size_t i = 0, n = bluez_.size(); i < n; ++i) bluez_[i](fact);
    }
    // Every set of levels shown so far, oldest first.
    [[nodiscard]] const std::vector<std::map<std::string, int>>& shownBatteries() const { return shown_; }

private:
    std::vector<platform::Observer> willSleep_;
    std::vector<platform::Observer> didWake_;
    std::vector<platform::Observer> connected_;
    std::vector<platform::Observer> paired_;
    std::vector<BluezObserver> bluez_;
    std::vector<std::map<std::string, int>> shown_;
};

}  // namespace orrery::fakes
