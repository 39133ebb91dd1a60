// Pure formatting of the report; reading BlueZ is bluez_profiler_main.cpp's.
#include "tools/bluez_profiler/bluez_report.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace orrery::bluez {

// Takes both lists by value because it sorts its own copies; the caller's order has no effect on
// the text.
std::string formatReport(std::vector<Adapter> adapters, std::vector<Device> devices) {
    using Json = nlohmann::ordered_json;
    // After this sort adapters.front() is the adapter with the lowest path, so with hci0 and hci1
    // present the controller address is that of hci0.
    std::sort(adapters.begin(), adapters.end(), [](const auto& a, const auto& b) { return a.objectPath < b.objectPath; });
    std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) { return a.objectPath < b.objectPath; });

    Json controller = Json::object();
    if (!adapters.empty() && adapters.front().address)
        controller["controller_properties"] = Json{{"controller_address", *adapters.front().address}};
    Json connected = Json::array();
    Json notConnected = Json::array();
    for (const Device& d : devices) {
        Json properties = Json::object();
        if (d.address) properties["device_address"] = *d.address;
        // Writes a key only for a known level. It holds properties by reference, so each call has
        // to come before properties is moved into the record.
        auto level = [&](const char* key, std::optional<std::uint8_t> percent) {
            if (percent) properties[key] = std::to_string(*percent) + "%";
        };
        const bool aapParts = d.aap && d.aap->hasParts();
        // Example: AAP gives left 80 and no single level while Battery1 says 70; main stays absent
        // and 70 is dropped. A HID battery of 60 would still be written as main, since only the
        // Battery1 step looks at aapParts.
        std::optional<std::uint8_t> main = d.aap ? d.aap->single : std::nullopt;
        if (!main) main = d.hidBattery;
        if (!main && !aapParts) main = d.batteryPercentage;
        // Keys in the order the profiler writes them.
        level("device_batteryLevelCase", d.aap ? d.aap->caseLevel : std::nullopt);
        level("device_batteryLevelLeft", d.aap ? d.aap->left : std::nullopt);
        level("device_batteryLevelMain", main);
        level("device_batteryLevelRight", d.aap ? d.aap->right : std::nullopt);
        // BlueZ always has an alias (it falls back to the name, then the address).
        const std::string name = d.alias ? *d.alias : d.name ? *d.name : d.address ? *d.address : d.objectPath;
        Json record = Json::object();
        record[name] = std::move(properties);
        (d.connected ? connected : notConnected).push_back(std::move(record));
    }
    controller["device_connected"] = std::move(connected);
    // Unlike device_connected, which is written even when empty, this key appears only when it has
    // an entry.
    if (!notConnected.empty()) controller["device_not_connected"] = std::move(notConnected);
    Json root = Json::object();
    root["SPBluetoothDataType"] = Json::array({std::move(controller)});
    // With the default error handler dump throws on invalid UTF-8; replace puts U+FFFD in its
    // place.
    return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace orrery::bluez
