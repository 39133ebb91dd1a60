// HID temperature services to sensor entries; a pure function of what the event system reports.
#include "helper/smc/hid_die_temperatures.h"

#include <array>
#include <string_view>
#include <utility>

#include "helper/smc/sensor_entries.h"
#include "helper/smc/smc.h"

namespace orrery::helper::hid_die_temperatures {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Each digit adds 14 codes, 12 of the 16 digits also add an SoC code, and nine codes are added by
// hand: 224 + 12 + 9 = 245. emplace keeps the first name if a code is ever added twice.
SmcKeyTable buildHIDSensorNames() {
    SmcKeyTable names;
    auto add = [&names](std::string code, std::string name) { names.emplace(std::move(code), std::move(name)); };
    for (std::size_t n = 0; n < kHexDigits.size(); ++n) {
        const char h = kHexDigits[n];
        // The code carries the hexadecimal digit and the title its decimal value: "Tgai" is "GPU
        // 10".
        const std::string number = std::to_string(n);
        add({'T', 'h', h, 'i'}, "PMGR SOC Die " + number);
        // The SoC series has no "d" sensor; "e" and "f" continue its numbering as 13 and 14.
        if (h <= 'c' && h != '5') add({'T', 's', h, 'i'}, "SOC " + number);
        add({'T', 'g', h, 'i'}, "GPU " + number);
        add({'T', 'e', h, 'i'}, "Core Efficiency " + number);
        add({'T', 'p', h, 'i'}, "Core Performance " + number);
        add({'T', 'P', h, 'd'}, "PMU DEV " + number);
        add({'T', 'P', h, 'b'}, "PMU DIE " + number);
        add({'T', 'P', h, 'l'}, "PMU DIE " + number);
        add({'T', 'R', h, 'd'}, "PMU2 DEV " + number);
        add({'T', 'R', h, 'b'}, "PMU2 DIE " + number);
        add({'T', 'R', h, 'l'}, "PMU2 DIE " + number);
        add({'T', 'N', h, 'n'}, "NAND CH " + number);
        // All sixteen codes share this title, and collect() reports each one that passes its
        // checks.
        add({'T', 'a', h, 'i'}, "Neural Engine");
        add({'T', 'P', h, 's'}, std::string("PMU TP") + h + 's');
        add({'T', 'P', h, 'g'}, std::string("PMU TP") + h + 'g');
    }
    add("Ts5i", "Image Signal Processing");
    add("Tsei", "SOC 13");
    add("Tsfi", "SOC 14");
    const std::array<const char*, 6> batteries = {"TG0B", "TG0C", "TG1B", "TG2B", "TG0H", "TG0V"};
    // Numbered by position from 1: TG0B is "Battery 1" and TG0V is "Battery 6".
    for (std::size_t i = 0; i < batteries.size(); ++i) add(batteries[i], "Battery " + std::to_string(i + 1));
    return names;
}

}  // namespace

std::map<std::string, double> readSensors(platform::HIDEventSystem& hid, std::int32_t usagePage, std::int32_t usage,
                                          std::int32_t eventType) {
    std::map<std::string, double> readings;
    const auto services = hid.copyServices(usagePage, usage, eventType);
    if (!services) return readings;
    for (const platform::HIDTemperatureService& service : *services) {
        if (!service.locationID || *service.locationID < 1) continue;
        // The identifier's four low bytes, most significant first, one character each.
        const std::string code = keyString(static_cast<std::uint32_t>(*service.locationID));
        // A later service replaces the value even when it has no event, so -1.0 can displace a
        // real reading.
        readings.insert_or_assign(code, service.temperature.value_or(kNoEvent));
    }
    return readings;
}

// Keeps a service only if its code has a name and its reading counts as a temperature. Location
// 0x54703069 spells "Tp0i", so at 45.0 it becomes a "Core Performance 0" entry; at kNoEvent it is
// dropped.
SensorMap collect(platform::HIDEventSystem& hid) {
    const SmcKeyTable& names = hidSensorNames();
    SensorMap result;
    for (const auto& [code, reading] : readSensors(hid, kUsagePage, kUsage, kTemperatureEvent)) {
        const auto name = names.find(code);
        if (name == names.end() || !isReportedTemperature(reading)) continue;
        result.emplace(code, temperatureEntry(name->second, reading));
    }
    return result;
}

const SmcKeyTable& hidSensorNames() {
    // C++ runs this initializer once, even if several threads arrive together; later calls return
    // the same table.
    static const SmcKeyTable names = buildHIDSensorNames();
    return names;
}

}  // namespace orrery::helper::hid_die_temperatures
