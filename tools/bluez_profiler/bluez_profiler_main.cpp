// ORYBluetoothProfiler: prints the Bluetooth report of the devices BlueZ knows, read once from its
// object manager on the system bus. Its arguments are accepted and ignored.
//
// Without a system bus, without BlueZ, or when BlueZ does not answer within a few seconds, it
// prints a report with no connected device and exits 0; it exits 1 only when standard output
// cannot be written. It prints nothing else.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "tools/bluez_profiler/bluez_report.h"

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

ManagedObjects readBluez() {
    auto connection = sdbus::createSystemBusConnection();
    auto proxy = sdbus::createProxy(*connection, "org.bluez", "/");
    ManagedObjects objects;
    proxy->callMethod("GetManagedObjects")
        .onInterface("org.freedesktop.DBus.ObjectManager")
        .withTimeout(std::chrono::seconds(10))
        .storeResultsTo(objects);
    return objects;
}

}  // namespace

int main() {
    std::vector<orrery::bluez::Adapter> adapters;
    std::vector<orrery::bluez::Device> devices;
    try {
        for (const auto& [path, interfaces] : readBluez()) {
            if (auto it = interfaces.find("org.bluez.Adapter1"); it != interfaces.end())
                adapters.push_back({path, member<std::string>(it->second, "Address")});
            auto device = interfaces.find("org.bluez.Device1");
            if (device == interfaces.end()) continue;
            orrery::bluez::Device d;
            d.objectPath = path;
            d.address = member<std::string>(device->second, "Address");
            d.name = member<std::string>(device->second, "Name");
            d.alias = member<std::string>(device->second, "Alias");
            d.connected = member<bool>(device->second, "Connected").value_or(false);
            if (auto battery = interfaces.find("org.bluez.Battery1"); battery != interfaces.end())
                d.batteryPercentage = member<std::uint8_t>(battery->second, "Percentage");
            devices.push_back(std::move(d));
        }
    } catch (const std::exception&) {
        // No bus or no BlueZ: nothing is connected as far as the report can tell.
        adapters.clear();
        devices.clear();
    }
    const std::string report = orrery::bluez::formatReport(std::move(adapters), std::move(devices));
    if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size() || std::fflush(stdout) != 0) return 1;
    return 0;
}
