// The Bluetooth report of the Linux profiler, built from what BlueZ says about its devices.
//
// The report has the profiler's JSON shape: the connected devices under "device_connected", each as
// {name: {"device_address": ..., "device_batteryLevelCase": "NN%", "device_batteryLevelLeft": ...,
// "device_batteryLevelMain": ..., "device_batteryLevelRight": ...}} with only the levels known, and
// the others under "device_not_connected". Names that are not valid UTF-8 are repaired, never
// refused.
//
// Which level wins: the headphones' own AAP levels over everything; when AAP gave the earpieces or
// the case, BlueZ's single Battery1 value is left out (nobody says which part it stands for). The
// kernel's HID battery is the main level of a connected device, ahead of Battery1.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/bluez_profiler/aap_battery.h"

namespace orrery::bluez {

// The members of an org.bluez.Device1 (and org.bluez.Battery1) object that the report uses.
struct Device {
    std::string objectPath;
    std::optional<std::string> address;
    std::optional<std::string> name;
    std::optional<std::string> alias;
    bool connected = false;
    std::optional<std::uint8_t> batteryPercentage;  // org.bluez.Battery1
    std::optional<std::string> modalias = {};
    std::vector<std::string> uuids = {};
    // Levels gathered beside BlueZ, for connected devices.
    std::optional<AapBatteries> aap = {};
    std::optional<std::uint8_t> hidBattery = {};
};

struct Adapter {
    std::string objectPath;
    std::optional<std::string> address;
};

// The report text; devices appear in object-path order. With no adapter and no device, a report
// whose controller has no connected device.
std::string formatReport(std::vector<Adapter> adapters, std::vector<Device> devices);

}  // namespace orrery::bluez
