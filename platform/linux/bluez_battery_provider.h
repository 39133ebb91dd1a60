// The helper as a BlueZ battery provider: earbud levels that bluetoothd cannot read itself reach
// UPower and the desktop's battery list through bluetoothd.
//
// On each adapter that offers org.bluez.BatteryProviderManager1 (BlueZ 5.56 and later, in some
// builds only with its experimental features on: found from BlueZ's object list, never assumed) the
// provider registers its root object, which serves org.freedesktop.DBus.ObjectManager; below it
// lies one org.bluez.BatteryProvider1 object per device shown (Percentage y, Device o, Source s),
// added and removed with InterfacesAdded/InterfacesRemoved. A device is shown while it is listed by
// BlueZ, connected, its address has a level, its adapter took the registration, and it has no
// org.bluez.Battery1 of its own (from bluetoothd itself, or another provider): those are left alone.
// Without a manager nothing is registered and nothing else changes; the BlueZ fact says so.
//
// Everything here runs on the system-bus thread (SystemBusSignals): the bus calls it makes are
// short (one GetManagedObjects per change on BlueZ's side, the registrations are sent without
// waiting for their answer). Each change is reconciled whole against BlueZ's list, so a missed
// signal costs nothing once the next one comes. A connection lost takes everything with it; the
// next connection registers again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/data_sources.h"

namespace orrery::platform {

inline constexpr const char* kBluezService = "org.bluez";
inline constexpr const char* kBatteryProviderManagerInterface = "org.bluez.BatteryProviderManager1";
inline constexpr const char* kBatteryProviderInterface = "org.bluez.BatteryProvider1";
inline constexpr const char* kBatteryInterface = "org.bluez.Battery1";
inline constexpr const char* kBatteryProviderRoot = "/com/orrery/OrrerySMCHelper/batteries";
inline constexpr const char* kBatteryProviderSource = "Orrery helper (AAP)";

// The signals the provider follows, besides Device1's PropertiesChanged (which SystemBusEvents
// already receives and hands on): BlueZ's objects coming and going, and bluetoothd starting and
// ending.
inline constexpr const char* kBluezObjectsRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',path='/'";
inline constexpr const char* kBluezOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "path='/org/freedesktop/DBus',arg0='org.bluez'";

class BluezBatteryProvider {
public:
    // Told each new fact about BlueZ (reachable, adapters, provider manager), on the bus thread.
    using FactChanged = std::function<void(const SourceFact&)>;

    explicit BluezBatteryProvider(FactChanged factChanged);
    ~BluezBatteryProvider();
    BluezBatteryProvider(const BluezBatteryProvider&) = delete;
    BluezBatteryProvider& operator=(const BluezBatteryProvider&) = delete;

    // A new connection: the root object is exported and the provider registers where it can.
    void attach(sdbus::IConnection& connection);
    // The connection is going: everything on it is dropped (unregistered first, when it still works),
    // and there is no system bus until the next attach.
    void detach();
    // There is no system bus (none at start, or the connection is gone): said as the BlueZ fact.
    void noSystemBus();
    // The levels to show, by device key; replaces the previous ones.
    void setLevels(std::map<std::string, int> levels);
    // BlueZ's objects or properties changed.
    void bluezChanged();
    // bluetoothd started or ended: registrations it held are gone.
    void bluezRestarted();
    // The messages at hand are handled: what had to wait for that is done now.
    void messagesHandled();

    // The fact as it stands (for the first observer).
    [[nodiscard]] const SourceFact& fact() const { return fact_; }

private:
    struct Shown;
    using ShownMap = std::map<std::string, std::unique_ptr<Shown>>;
    void reconcile();
    ShownMap::iterator hide(ShownMap::iterator it);
    void hideAll();
    void report(SourceFact fact);

    FactChanged factChanged_;
    bool reconcileDue_ = false;  // set where reconciling at once is not safe
    SourceFact fact_;
    std::map<std::string, int> levels_;
    sdbus::IConnection* connection_ = nullptr;
    std::unique_ptr<sdbus::IObject> root_;
    std::unique_ptr<sdbus::IProxy> bluez_;
    // Managers (adapter paths) registered with, and their proxies (kept while an answer is due).
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> registered_;
    std::set<std::string> refused_;
    // Shown batteries by BlueZ device path.
    ShownMap shown_;
};

// Pure: the object path of the battery shown for a BlueZ device path
// ("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF" → kBatteryProviderRoot + "/hci0_dev_AA_BB_CC_DD_EE_FF").
std::string batteryObjectPath(const std::string& devicePath);

}  // namespace orrery::platform
