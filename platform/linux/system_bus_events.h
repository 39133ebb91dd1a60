// The helper's events on the Linux machine, all from the system bus on one connection and one
// thread (SystemBusSignals, which also connects again after the bus went away):
// - logind's PrepareForSleep(true) is will-sleep, PrepareForSleep(false) is did-wake;
// - BlueZ's PropertiesChanged of org.bluez.Device1 where "Connected" becomes true is a connection,
//   and where "Paired" becomes true a pairing.
// Signals are read on the bus thread and posted to the run loop, where the observers are called.
// The thread starts on the loop's first turn and makes the connection there, the first one
// included, so the program's start neither waits for the system bus nor shares the machine with
// it. No system bus: no events, until one appears.
// The same connection carries the battery outlet (BluezBatteryProvider): the levels shown are
// handed to the bus thread, and what the provider learns of BlueZ comes back to the loop as the
// BlueZ fact.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/lifetime.h"
#include "platform/helper_events.h"
#include "platform/linux/bluez_battery_provider.h"
#include "platform/linux/system_bus_signals.h"
#include "platform/run_loop.h"

namespace orrery::platform {

// The match rules, as the bus daemon sees them. Only the bus names logind and BlueZ own may send
// these (the daemon checks the sender).
inline constexpr const char* kPrepareForSleepRule =
    "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
    "member='PrepareForSleep',path='/org/freedesktop/login1'";
inline constexpr const char* kDeviceChangedRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
    "path_namespace='/org/bluez',arg0='org.bluez.Device1'";

class SystemBusEvents final : public HelperEvents {
public:
    // Returns at once. On the loop's first turn the thread starts and connects to the system bus
    // (the matches are in force once connectedToBus() is true) or, finding none, says so as the
    // BlueZ fact. `loop` must outlive this.
    explicit SystemBusEvents(RunLoop& loop);
    ~SystemBusEvents() override;
    SystemBusEvents(const SystemBusEvents&) = delete;
    SystemBusEvents& operator=(const SystemBusEvents&) = delete;

    void addWillSleepObserver(Observer observer) override;
    void addDidWakeObserver(Observer observer) override;
    void addDeviceConnectedObserver(Observer observer) override;
    void addDevicePairedObserver(Observer observer) override;
    void addBluezObserver(BluezObserver observer) override;
    void showBatteries(std::map<std::string, int> levels) override;

    // Whether the thread holds a system-bus connection with the matches in force (thread-safe).
    [[nodiscard]] bool connectedToBus() const;
    // The connection's unique name, where the battery provider's objects are (empty without one).
    [[nodiscard]] std::string busUniqueName() const;

private:
    struct Observers;
    // Shared with the work posted to the loop, which may run after this object is gone.
    std::shared_ptr<Observers> observers_;
    // Lives on the bus thread; ends after it.
    std::unique_ptr<BluezBatteryProvider> provider_;
    std::unique_ptr<SystemBusSignals> signals_;
    Lifetime lifetime_;  // last: guards the start posted to the loop
};

}  // namespace orrery::platform
