// The Bluetooth report of the Linux profiler, built from what BlueZ says about its devices.
//
// The report has the profiler's JSON shape: the connected devices under "device_connected", each as
// {name: {"device_address": ..., "device_batteryLevelMain": "NN%"}}, and the others under
// "device_not_connected". Names that are not valid UTF-8 are repaired, never refused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orrery::bluez {

// The members of an org.bluez.Device1 (and org.bluez.Battery1) object that the report uses.
struct Device {
    std::string objectPath;
    std::optional<std::string> address;
    std::optional<std::string> name;
    std::optional<std::string> alias;
    bool connected = false;
    std::optional<std::uint8_t> batteryPercentage;
};

struct Adapter {
    std::string objectPath;
    std::optional<std::string> address;
};

// The report text; devices appear in object-path order. With no adapter and no device, a report
// whose controller has no connected device.
std::string formatReport(std::vector<Adapter> adapters, std::vector<Device> devices);

}  // namespace orrery::bluez
