// A signal whose arguments are not those of its kind (b for PrepareForSleep; s, a{sv}, as for
// PropertiesChanged) is ignored. For BlueZ only transitions to true count: a device that
// disconnects or is unpaired is no event.
#include "platform/linux/system_bus_events.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orrery::platform {

struct SystemBusEvents::Observers {
    std::vector<Observer> willSleep;
    std::vector<Observer> didWake;
    std::vector<Observer> connected;
    std::vector<Observer> paired;
};

namespace {
bool becameTrue(const std::map<std::string, sdbus::Variant>& changed, const char* name) {
    auto it = changed.find(name);
    return it != changed.end() && it->second.containsValueOfType<bool>() && it->second.get<bool>();
}
}  // namespace

SystemBusEvents::SystemBusEvents(RunLoop& loop) : observers_(std::make_shared<Observers>()) {
    // The observer lists belong to the loop's thread: the handlers only post to it.
    std::vector<std::pair<std::string, SystemBusSignals::Handler>> matches;
    matches.emplace_back(kPrepareForSleepRule, [&loop, observers = observers_](sdbus::Message& message) {
        bool sleeping = false;
        message >> sleeping;
        loop.post([observers, sleeping] { notifyObservers(sleeping ? observers->willSleep : observers->didWake); });
    });
    matches.emplace_back(kDeviceChangedRule, [&loop, observers = observers_](sdbus::Message& message) {
        std::string interface;
        std::map<std::string, sdbus::Variant> changed;
        message >> interface >> changed;
        if (interface != "org.bluez.Device1") return;
        const bool connected = becameTrue(changed, "Connected");
        const bool paired = becameTrue(changed, "Paired");
        if (!connected && !paired) return;
        loop.post([observers, connected, paired] {
            if (connected) notifyObservers(observers->connected);
            if (paired) notifyObservers(observers->paired);
        });
    });
    signals_ = std::make_unique<SystemBusSignals>(std::move(matches));
}

SystemBusEvents::~SystemBusEvents() = default;

void SystemBusEvents::addWillSleepObserver(Observer observer) { observers_->willSleep.push_back(std::move(observer)); }
void SystemBusEvents::addDidWakeObserver(Observer observer) { observers_->didWake.push_back(std::move(observer)); }
void SystemBusEvents::addDeviceConnectedObserver(Observer observer) { observers_->connected.push_back(std::move(observer)); }
void SystemBusEvents::addDevicePairedObserver(Observer observer) { observers_->paired.push_back(std::move(observer)); }

bool SystemBusEvents::connectedToBus() const { return signals_->connected(); }

}  // namespace orrery::platform
