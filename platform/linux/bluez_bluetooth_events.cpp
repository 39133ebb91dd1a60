// Only transitions to true count: a device that disconnects or is unpaired is no event. A signal
// whose arguments are not (s, a{sv}, as) is ignored.
#include "platform/linux/bluez_bluetooth_events.h"

#include <map>
#include <string>
#include <vector>

#include "platform/linux/system_bus_signals.h"

namespace orrery::platform {

struct BluezBluetoothEvents::Observers {
    std::vector<Observer> connected;
    std::vector<Observer> paired;
};

namespace {
// Only the bus name BlueZ owns may send these (the bus daemon checks the sender).
constexpr const char* kDeviceChangedRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
    "path_namespace='/org/bluez',arg0='org.bluez.Device1'";

bool becameTrue(const std::map<std::string, sdbus::Variant>& changed, const char* name) {
    auto it = changed.find(name);
    return it != changed.end() && it->second.containsValueOfType<bool>() && it->second.get<bool>();
}
}  // namespace

BluezBluetoothEvents::BluezBluetoothEvents(RunLoop& loop) : observers_(std::make_shared<Observers>()) {
    std::vector<std::pair<std::string, SystemBusSignals::Handler>> matches;
    matches.emplace_back(kDeviceChangedRule, [&loop, observers = observers_](sdbus::Message& message) {
        std::string interface;
        std::map<std::string, sdbus::Variant> changed;
        message >> interface >> changed;
        if (interface != "org.bluez.Device1") return;
        const bool connected = becameTrue(changed, "Connected");
        const bool paired = becameTrue(changed, "Paired");
        if (!connected && !paired) return;
        // The observer lists belong to the loop's thread; only the loop touches them.
        loop.post([observers, connected, paired] {
            if (connected) notifyObservers(observers->connected);
            if (paired) notifyObservers(observers->paired);
        });
    });
    signals_ = std::make_unique<SystemBusSignals>(std::move(matches));
}

BluezBluetoothEvents::~BluezBluetoothEvents() = default;

void BluezBluetoothEvents::addDeviceConnectedObserver(Observer observer) {
    observers_->connected.push_back(std::move(observer));
}

void BluezBluetoothEvents::addDevicePairedObserver(Observer observer) { observers_->paired.push_back(std::move(observer)); }

bool BluezBluetoothEvents::connectedToBus() const { return signals_->connected(); }

}  // namespace orrery::platform
