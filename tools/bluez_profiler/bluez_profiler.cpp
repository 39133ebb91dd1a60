// Reading BlueZ's object manager on the system bus, then the levels beside it; formatting is
// bluez_report.cpp's.
#include "tools/bluez_profiler/bluez_profiler.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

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

ManagedObjects readManagedObjects() {
    auto connection = sdbus::createSystemBusConnection();
    auto proxy = sdbus::createProxy(*connection, "org.bluez", "/");
    ManagedObjects objects;
    proxy->callMethod("GetManagedObjects")
        .onInterface("org.freedesktop.DBus.ObjectManager")
        .withTimeout(std::chrono::seconds(10))
        .storeResultsTo(objects);
    return objects;
}

// Adapters and devices as BlueZ lists them; nothing when there is no bus or no BlueZ.
void readBluez(std::vector<Adapter>& adapters, std::vector<Device>& devices) {
    try {
        for (const auto& [path, interfaces] : readManagedObjects()) {
            if (auto it = interfaces.find("org.bluez.Adapter1"); it != interfaces.end())
                adapters.push_back({path, member<std::string>(it->second, "Address")});
            auto device = interfaces.find("org.bluez.Device1");
            if (device == interfaces.end()) continue;
            Device d;
            d.objectPath = path;
            d.address = member<std::string>(device->second, "Address");
            d.name = member<std::string>(device->second, "Name");
            d.alias = member<std::string>(device->second, "Alias");
            d.connected = member<bool>(device->second, "Connected").value_or(false);
            d.modalias = member<std::string>(device->second, "Modalias");
            d.uuids = member<std::vector<std::string>>(device->second, "UUIDs").value_or(std::vector<std::string>{});
            if (auto battery = interfaces.find("org.bluez.Battery1"); battery != interfaces.end())
                d.batteryPercentage = member<std::uint8_t>(battery->second, "Percentage");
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
