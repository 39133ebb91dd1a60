// Reading BlueZ's object manager on the system bus, then the levels beside it; formatting is
// bluez_report.cpp's.
#include "tools/bluez_profiler/bluez_profiler.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "common/device_key.h"
#include "tools/bluez_profiler/bluez_report.h"
#include "tools/bluez_profiler/power_supply.h"

namespace orrery::bluez {

namespace {

using Properties = std::map<std::string, sdbus::Variant>;
using Interfaces = std::map<std::string, Properties>;
using ManagedObjects = std::map<sdbus::ObjectPath, Interfaces>;

template <typename T>
std::optional<T> member(const Properties& properties, const char* name) {
    auto it = properties.find(name);
    if (it == properties.end() || !it->second.containsValueOfType<T>()) return std::nullopt;
    return it->second.get<T>();
}

constexpr auto kBluezTimeout = std::chrono::seconds(10);

// What BlueZ lists, from the one bulk answer. Throws when there is no bus or no BlueZ; absent when
// BlueZ answered but the answer cannot be read: sd-bus refuses a whole message for one string it
// will not carry (a device named with a Unicode noncharacter, which libdbus lets through).
std::optional<ManagedObjects> readManagedObjects(sdbus::IProxy& bluez) {
    auto call = bluez.createMethodCall("org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    auto reply = bluez.callMethod(call, std::chrono::duration_cast<std::chrono::microseconds>(kBluezTimeout).count());
    try {
        ManagedObjects objects;
        reply >> objects;
        return objects;
    } catch (const sdbus::Error&) {
        return std::nullopt;
    }
}

// Names of the child nodes and of the interfaces in an introspection document. BlueZ writes it
// itself; only the two attributes are looked at.
void readIntrospection(const std::string& xml, std::vector<std::string>& nodes, std::vector<std::string>& interfaces) {
    const auto collect = [&xml](std::string_view opening, std::vector<std::string>& into) {
        for (std::size_t at = xml.find(opening); at != std::string::npos; at = xml.find(opening, at + 1)) {
            const std::size_t start = at + opening.size();
            const std::size_t end = xml.find('"', start);
            if (end == std::string::npos) break;
            into.push_back(xml.substr(start, end - start));
        }
    };
    collect("<node name=\"", nodes);
    collect("<interface name=\"", interfaces);
}

// The same objects, read one property at a time below /org/bluez, for when the bulk answer cannot
// be read: a property that cannot be read is left out, so one device's unreadable name costs that
// name and nothing else.
ManagedObjects readObjectsOneByOne(sdbus::IConnection& connection) {
    static const std::map<std::string, std::vector<const char*>> kWanted = {
        {"org.bluez.Adapter1", {"Address"}},
        {"org.bluez.Device1", {"Address", "Name", "Alias", "Connected", "Modalias", "UUIDs"}},
        {"org.bluez.Battery1", {"Percentage"}},
    };
    ManagedObjects objects;
    std::vector<std::pair<std::string, int>> pending = {{"/org/bluez", 0}};
    while (!pending.empty()) {
        auto [path, depth] = pending.back();
        pending.pop_back();
        std::vector<std::string> nodes, interfaces;
        try {
            auto object = sdbus::createProxy(connection, "org.bluez", path);
            std::string xml;
            object->callMethod("Introspect").onInterface("org.freedesktop.DBus.Introspectable").withTimeout(kBluezTimeout).storeResultsTo(xml);
            readIntrospection(xml, nodes, interfaces);
            for (const auto& interface : interfaces) {
                const auto wanted = kWanted.find(interface);
                if (wanted == kWanted.end()) continue;
                Properties& properties = objects[sdbus::ObjectPath(path)][interface];
                for (const char* name : wanted->second) {
                    try {
                        sdbus::Variant value;
                        object->callMethod("Get").onInterface("org.freedesktop.DBus.Properties")
                            .withTimeout(kBluezTimeout).withArguments(interface, std::string(name)).storeResultsTo(value);
                        properties.emplace(name, std::move(value));
                    } catch (const sdbus::Error&) {
                        // Unreadable: left out.
                    }
                }
            }
        } catch (const sdbus::Error&) {
            continue;
        }
        // Adapters lie below /org/bluez and devices below them.
        if (depth < 2)
            for (const auto& node : nodes)
                if (!node.empty() && node.find('/') == std::string::npos) pending.emplace_back(path + "/" + node, depth + 1);
    }
    return objects;
}

// A value BlueZ passed on from a device, checked before it is believed.
std::optional<std::string> addressMember(const Properties& properties) {
    auto address = member<std::string>(properties, "Address");
    if (address && !isBluetoothAddress(*address)) return std::nullopt;  // it would become a reply key
    return address;
}

// Adapters and devices as BlueZ lists them; nothing when there is no bus or no BlueZ.
void readBluez(std::vector<Adapter>& adapters, std::vector<Device>& devices) {
    try {
        auto connection = sdbus::createSystemBusConnection();
        auto bluez = sdbus::createProxy(*connection, "org.bluez", "/");
        auto listed = readManagedObjects(*bluez);
        const ManagedObjects objects = listed ? std::move(*listed) : readObjectsOneByOne(*connection);
        for (const auto& [path, interfaces] : objects) {
            if (auto it = interfaces.find("org.bluez.Adapter1"); it != interfaces.end())
                adapters.push_back({path, addressMember(it->second)});
            auto device = interfaces.find("org.bluez.Device1");
            if (device == interfaces.end()) continue;
            Device d;
            d.objectPath = path;
            d.address = addressMember(device->second);
            d.name = member<std::string>(device->second, "Name");
            d.alias = member<std::string>(device->second, "Alias");
            d.connected = member<bool>(device->second, "Connected").value_or(false);
            d.modalias = member<std::string>(device->second, "Modalias");
            d.uuids = member<std::vector<std::string>>(device->second, "UUIDs").value_or(std::vector<std::string>{});
            if (auto battery = interfaces.find("org.bluez.Battery1"); battery != interfaces.end()) {
                // A percentage, as BlueZ documents it; anything above 100 is no level at all.
                const auto percentage = member<std::uint8_t>(battery->second, "Percentage");
                if (percentage && *percentage <= 100) d.batteryPercentage = percentage;
            }
            devices.push_back(std::move(d));
        }
    } catch (const std::exception&) {
        // No bus or no BlueZ: nothing is connected as far as the report can tell.
        adapters.clear();
        devices.clear();
    }
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string profileBluetooth(const ProfilerSources& sources) {
    std::vector<Adapter> adapters;
    std::vector<Device> devices;
    readBluez(adapters, devices);

    std::vector<std::string> headphones;
    for (const Device& d : devices)
        if (d.connected && d.address && speaksAap(d.modalias, d.uuids)) headphones.push_back(*d.address);
    const auto hidBatteries = readHidBatteries(sources.powerSupplyRoot);
    const auto aap = headphones.empty() ? std::map<std::string, AapOutcome>{}
                                        : readAapBatteries(headphones, sources.openAapChannel, sources.aapTimings);

    for (Device& d : devices) {
        if (!d.connected || !d.address) continue;
        if (auto it = hidBatteries.find(lowerCase(*d.address)); it != hidBatteries.end()) d.hidBattery = it->second;
        if (auto it = aap.find(*d.address); it != aap.end()) d.aap = it->second.batteries;
    }
    return formatReport(std::move(adapters), std::move(devices));
}

}  // namespace orrery::bluez
