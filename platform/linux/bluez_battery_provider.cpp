// A failing call (BlueZ gone, a refusal, a value of the wrong type) never throws out of here: BlueZ
// unreachable shows nothing, a value of the wrong type makes its object count as absent.
#include "platform/linux/bluez_battery_provider.h"

#include <chrono>
#include <utility>
#include <vector>

#include "common/device_key.h"

namespace orrery::platform {

namespace {

using Properties = std::map<std::string, sdbus::Variant>;
using Interfaces = std::map<std::string, Properties>;
using ManagedObjects = std::map<sdbus::ObjectPath, Interfaces>;

// Bounds each call to bluetoothd. GetManagedObjects blocks the bus thread while it waits, so a
// silent bluetoothd can hold reconcile() for up to this long.
constexpr auto kCallTimeout = std::chrono::seconds(5);

// The type is tested before get<T>(), which throws on a mismatch. A missing interface, a missing
// name and a wrong type all come back as nullopt.
template <typename T>
std::optional<T> property(const Interfaces& interfaces, const char* interface, const char* name) {
    auto i = interfaces.find(interface);
    if (i == interfaces.end()) return std::nullopt;
    auto p = i->second.find(name);
    if (p == i->second.end() || !p->second.containsValueOfType<T>()) return std::nullopt;
    return p->second.get<T>();
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Turns a device path into a single path element. The prefix "/org/bluez/" is 11 characters long,
// so "/org/bluez/hci0/dev_AA" leaves "hci0/dev_AA", and its '/' becomes '_'. A path without the
// prefix is converted whole.
std::string batteryObjectPath(const std::string& devicePath) {
    std::string tail = devicePath.rfind("/org/bluez/", 0) == 0 ? devicePath.substr(11) : devicePath;
    std::string name;
    for (char c : tail) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        name += allowed ? c : '_';
    }
    // D-Bus allows no empty element in an object path.
    if (name.empty()) name = "_";
    return std::string(kBatteryProviderRoot) + "/" + name;
}

// Held by pointer in shown_, because the Percentage getter keeps the address of this state.
struct BluezBatteryProvider::Shown {
    std::unique_ptr<sdbus::IObject> object;
    std::uint8_t percentage = 0;
};

BluezBatteryProvider::BluezBatteryProvider(FactChanged factChanged) : factChanged_(std::move(factChanged)) {}

// If still attached, this reports a fact through factChanged_, so whatever that callback uses must
// still be alive.
BluezBatteryProvider::~BluezBatteryProvider() { detach(); }

void BluezBatteryProvider::attach(sdbus::IConnection& connection) {
    detach();
    // Only the address is kept: the connection must stay alive until detach() has run.
    connection_ = &connection;
    // The root and its object manager come before reconcile(), which asks bluetoothd to register
    // this very path. bluez_ is also needed there, for the object list.
    root_ = sdbus::createObject(connection, kBatteryProviderRoot);
    root_->addObjectManager();
    bluez_ = sdbus::createProxy(connection, kBluezService, "/");
    reconcile();
}

void BluezBatteryProvider::detach() {
    // Makes a second detach() harmless, and lets attach() call it on first use without reporting a
    // lost bus.
    if (connection_ == nullptr) return;
    // Said goodbye where the connection still works; a broken one fails at once.
    for (auto& [adapter, proxy] : registered_) {
        try {
            proxy->callMethod("UnregisterBatteryProvider")
                .onInterface(kBatteryProviderManagerInterface)
                .withTimeout(kCallTimeout)
                .withArguments(sdbus::ObjectPath(kBatteryProviderRoot));
        } catch (const sdbus::Error&) {
        }
    }
    // Hiding emits signals, so it comes while the objects and the connection are still there. The
    // pointer is cleared last.
    hideAll();
    registered_.clear();
    refused_.clear();
    bluez_.reset();
    root_.reset();
    connection_ = nullptr;
    noSystemBus();
}

void BluezBatteryProvider::noSystemBus() {
    report({false, "no system bus", "the system bus is not running: Bluetooth levels and sleep and wake need it"});
}

void BluezBatteryProvider::setLevels(std::map<std::string, int> levels) {
    // Levels are kept even without a connection: reconcile() then returns at once, and the next
    // attach() shows them.
    levels_ = std::move(levels);
    reconcile();
}

void BluezBatteryProvider::bluezChanged() { reconcile(); }

void BluezBatteryProvider::bluezRestarted() {
    // Registrations belonged to the bluetoothd that ended; the objects stay, to be registered again.
    registered_.clear();
    // A newly started bluetoothd may decide differently, so each manager is asked afresh.
    refused_.clear();
    reconcile();
}

// The removal is signalled before the erase, since erasing destroys the object that sends it.
// Returns the next iterator, so callers can hide while walking shown_.
BluezBatteryProvider::ShownMap::iterator BluezBatteryProvider::hide(ShownMap::iterator it) {
    try {
        it->second->object->emitInterfacesRemovedSignal({kBatteryProviderInterface});
    } catch (const sdbus::Error&) {
        // The connection is broken: its end takes the object away anyway.
    }
    return shown_.erase(it);
}

void BluezBatteryProvider::hideAll() {
    for (auto it = shown_.begin(); it != shown_.end();) it = hide(it);
}

void BluezBatteryProvider::messagesHandled() {
    if (!reconcileDue_) return;
    // Cleared before the work, so a refusal noted later raises it again.
    reconcileDue_ = false;
    reconcile();
}

// An unchanged fact is not passed on, which keeps repeated reconciling quiet for the observer.
// fact_ is stored first, so fact() already agrees inside the callback.
void BluezBatteryProvider::report(SourceFact fact) {
    if (fact == fact_) return;
    fact_ = std::move(fact);
    if (factChanged_) factChanged_(fact_);
}

// Reads BlueZ's whole object list, brings the registrations in line with it, reports the fact,
// then works out the batteries wanted and changes only what differs from shown_. Registrations
// come first because a battery is wanted only on a registered adapter.
void BluezBatteryProvider::reconcile() {
    if (connection_ == nullptr) return;
    ManagedObjects objects;
    try {
        bluez_->callMethod("GetManagedObjects")
            .onInterface("org.freedesktop.DBus.ObjectManager")
            .withTimeout(kCallTimeout)
            .storeResultsTo(objects);
    } catch (const sdbus::Error& e) {
        // With no list to compare against, everything shown is withdrawn. The registrations are
        // forgotten too, so the next successful call starts from nothing.
        hideAll();
        registered_.clear();
        refused_.clear();
        report({false, "org.bluez does not answer on the system bus (" + e.getName() + ")",
                "bluetoothd is not running (start the bluetooth service) or the machine has no Bluetooth: Bluetooth "
                "levels cannot be read"});
        return;
    }

    // Kept apart because an adapter can be present without offering a provider manager.
    std::set<std::string> adapters, managers;
    for (const auto& [path, interfaces] : objects) {
        if (interfaces.count("org.bluez.Adapter1")) adapters.insert(path);
        if (interfaces.count(kBatteryProviderManagerInterface)) managers.insert(path);
    }
    // Adapters that went take their registration with them; refusals are not registrations.
    for (auto it = registered_.begin(); it != registered_.end();)
        it = managers.count(it->first) && !refused_.count(it->first) ? std::next(it) : registered_.erase(it);
    for (const auto& manager : managers) {
        if (registered_.count(manager) || refused_.count(manager)) continue;
        auto proxy = sdbus::createProxy(*connection_, kBluezService, manager);
        proxy->callMethodAsync("RegisterBatteryProvider")
            .onInterface(kBatteryProviderManagerInterface)
            .withTimeout(kCallTimeout)
            .withArguments(sdbus::ObjectPath(kBatteryProviderRoot))
            .uponReplyInvoke([this, manager](const sdbus::Error* error) {
                // Refused (a policy, say): not asked again until bluetoothd restarts. The proxy
                // answering here is let go on a later turn, not inside its own answer.
                if (error == nullptr) return;
                refused_.insert(manager);
                // Only a flag is set: reconciling here would erase the proxy whose reply is being
                // handled.
                reconcileDue_ = true;
            });
        // Entered before the answer arrives, so a second pass does not ask again and batteries can
        // be shown meanwhile. A refusal takes both back.
        registered_.emplace(manager, std::move(proxy));
    }

    std::string detail = "org.bluez answers, " + plural(adapters.size(), "adapter", "adapters");
    if (managers.empty())
        detail += "; no battery provider manager (" + std::string(kBatteryProviderManagerInterface) +
                  "): earbud levels stay out of the desktop's battery list";
    else
        detail += "; earbud levels shown as a battery provider on " + plural(registered_.size(), "adapter", "adapters");
    if (!refused_.empty())
        detail += "; bluetoothd refused the battery provider on " + plural(refused_.size(), "adapter", "adapters");
    // An adapter alone makes BlueZ available; a missing manager or a refusal only changes the
    // detail text.
    if (adapters.empty())
        report({false, detail, "bluetoothd sees no Bluetooth adapter: plug one in, or unblock it (rfkill unblock bluetooth)"});
    else
        report({true, detail, ""});

    // The batteries to show now: device path → level.
    std::map<std::string, std::uint8_t> wanted;
    for (const auto& [path, interfaces] : objects) {
        const auto address = property<std::string>(interfaces, "org.bluez.Device1", "Address");
        if (!address) continue;
        auto level = levels_.find(deviceKey(*address));
        if (level == levels_.end()) continue;
        if (!property<bool>(interfaces, "org.bluez.Device1", "Connected").value_or(false)) continue;
        std::string adapter = property<sdbus::ObjectPath>(interfaces, "org.bluez.Device1", "Adapter").value_or(sdbus::ObjectPath());
        // Without an Adapter property the parent path serves: "/org/bluez/hci0/dev_AA" gives
        // "/org/bluez/hci0".
        if (adapter.empty()) adapter = std::string(path).substr(0, std::string(path).rfind('/'));
        if (!registered_.count(adapter)) continue;
        // A Battery1 bluetoothd shows for our own object is ours (it carries our Source); any
        // other is left alone.
        const bool ours = shown_.count(path) ||
                          property<std::string>(interfaces, kBatteryInterface, "Source") == std::string(kBatteryProviderSource);
        if (interfaces.count(kBatteryInterface) && !ours) continue;
        // Percentage goes out as one byte, so a level has to lie within 0 to 255.
        wanted.emplace(path, static_cast<std::uint8_t>(level->second));
    }

    // Batteries no longer wanted go first; the loop after it then only updates or adds. With 80
    // shown and 75 wanted, one Percentage change is signalled; with 80 and 80, nothing is.
    for (auto it = shown_.begin(); it != shown_.end();) it = wanted.count(it->first) ? std::next(it) : hide(it);
    for (const auto& [device, percentage] : wanted) {
        auto it = shown_.find(device);
        if (it != shown_.end()) {
            if (it->second->percentage == percentage) continue;
            // Stored before the signal, which reads the new value through the getter.
            it->second->percentage = percentage;
            it->second->object->emitPropertiesChangedSignal(kBatteryProviderInterface, {"Percentage"});
            continue;
        }
        auto shown = std::make_unique<Shown>();
        shown->percentage = percentage;
        shown->object = sdbus::createObject(*connection_, batteryObjectPath(device));
        // Moving the unique_ptr into shown_ does not move the Shown itself, so this address stays
        // good for as long as the object exists.
        Shown* state = shown.get();
        shown->object->registerProperty("Percentage").onInterface(kBatteryProviderInterface).withGetter([state] {
            return state->percentage;
        });
        // The getter holds its own copy of the path, because wanted ends with this call.
        shown->object->registerProperty("Device").onInterface(kBatteryProviderInterface).withGetter([device = device] {
            return sdbus::ObjectPath(device);
        });
        shown->object->registerProperty("Source").onInterface(kBatteryProviderInterface).withGetter([] {
            return std::string(kBatteryProviderSource);
        });
        shown->object->finishRegistration();
        // Announced only once all three properties are registered, so that the signal carries
        // them.
        shown->object->emitInterfacesAddedSignal({kBatteryProviderInterface});
        shown_.emplace(device, std::move(shown));
    }
}

}  // namespace orrery::platform
