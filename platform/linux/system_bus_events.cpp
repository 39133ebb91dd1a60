// A signal whose arguments are not those of its kind (b for PrepareForSleep; s, a{sv}, as for
// PropertiesChanged) is ignored. For BlueZ only transitions to true count: a device that
// disconnects or is unpaired is no event (but the battery provider hears of it).
#include "platform/linux/system_bus_events.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orrery::platform {

struct SystemBusEvents::Observers {
    std::vector<Observer> willSleep;
    std::vector<Observer> didWake;
    std::vector<Observer> connected;
    std::vector<Observer> paired;
    std::vector<BluezObserver> bluez;
    std::optional<SourceFact> lastBluez;  // what was last said of BlueZ
};

namespace {
bool becameTrue(const std::map<std::string, sdbus::Variant>& changed, const char* name) {
    auto it = changed.find(name);
    return it != changed.end() && it->second.containsValueOfType<bool>() && it->second.get<bool>();
}
}  // namespace

SystemBusEvents::SystemBusEvents(RunLoop& loop) : observers_(std::make_shared<Observers>()) {
    auto sayBluez = [&loop, observers = observers_](const SourceFact& fact) {
        loop.post([observers, fact] {
            observers->lastBluez = fact;
            for (std::size_t i = 0, n = observers->bluez.size(); i < n; ++i) observers->bluez[i](fact);
        });
    };
    provider_ = std::make_unique<BluezBatteryProvider>(sayBluez);
    BluezBatteryProvider* provider = provider_.get();
    // The observer lists belong to the loop's thread: the handlers only post to it.
    std::vector<std::pair<std::string, SystemBusSignals::Handler>> matches;
    matches.emplace_back(kPrepareForSleepRule, [&loop, observers = observers_](sdbus::Message& message) {
        bool sleeping = false;
        message >> sleeping;
        loop.post([observers, sleeping] { notifyObservers(sleeping ? observers->willSleep : observers->didWake); });
    });
    matches.emplace_back(kDeviceChangedRule, [&loop, observers = observers_, provider](sdbus::Message& message) {
        std::string interface;
        std::map<std::string, sdbus::Variant> changed;
        message >> interface >> changed;
        if (interface != "org.bluez.Device1") return;
        if (changed.count("Connected")) provider->bluezChanged();
        const bool connected = becameTrue(changed, "Connected");
        const bool paired = becameTrue(changed, "Paired");
        if (!connected && !paired) return;
        loop.post([observers, connected, paired] {
            if (connected) notifyObservers(observers->connected);
            if (paired) notifyObservers(observers->paired);
        });
    });
    matches.emplace_back(kBluezObjectsRule, [provider](sdbus::Message&) { provider->bluezChanged(); });
    matches.emplace_back(kBluezOwnerRule, [provider](sdbus::Message&) { provider->bluezRestarted(); });
    signals_ = std::make_unique<SystemBusSignals>(
        std::move(matches), SystemBusSignals::Hooks{[provider](sdbus::IConnection& connection) { provider->attach(connection); },
                                                    [provider] { provider->detach(); },
                                                    [provider] { provider->messagesHandled(); },
                                                    [provider] { provider->noSystemBus(); }});
    // The connection is made once the loop turns: in the program that is after its clients are let
    // in, so its first answers do not share the machine with the system bus's round trips.
    loop.post(lifetime_.guard([this] { signals_->start(); }));
}

SystemBusEvents::~SystemBusEvents() = default;

void SystemBusEvents::addWillSleepObserver(Observer observer) { observers_->willSleep.push_back(std::move(observer)); }
void SystemBusEvents::addDidWakeObserver(Observer observer) { observers_->didWake.push_back(std::move(observer)); }
void SystemBusEvents::addDeviceConnectedObserver(Observer observer) { observers_->connected.push_back(std::move(observer)); }
void SystemBusEvents::addDevicePairedObserver(Observer observer) { observers_->paired.push_back(std::move(observer)); }

void SystemBusEvents::addBluezObserver(BluezObserver observer) {
    if (observers_->lastBluez) observer(*observers_->lastBluez);
    observers_->bluez.push_back(std::move(observer));
}

void SystemBusEvents::showBatteries(std::map<std::string, int> levels) {
    signals_->post([provider = provider_.get(), levels = std::move(levels)]() mutable { provider->setLevels(std::move(levels)); });
}

bool SystemBusEvents::connectedToBus() const { return signals_->connected(); }

std::string SystemBusEvents::busUniqueName() const { return signals_->uniqueName(); }

}  // namespace orrery::platform
