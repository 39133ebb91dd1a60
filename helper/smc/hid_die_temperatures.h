// The die temperatures of first-generation Apple-silicon Macs (cores, GPU, neural engine, power
// managers, storage), read from the temperature services of the HID event system rather than from
// the SMC.
//
// Each service is identified by a four-character code made from its location identifier; only the
// codes of hidSensorNames() are reported, each under its code as a temperature entry. Nothing fails
// loudly: no event system, no services, a service without a usable location identifier or without
// a current reading all just give fewer entries.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/value.h"
#include "helper/smc/smc_key_tables.h"
#include "platform/hid_sensors.h"

namespace orrery::helper::hid_die_temperatures {

// The vendor usage page and usage of the temperature services, and the temperature event type.
inline constexpr std::int32_t kUsagePage = 0xFF00;
inline constexpr std::int32_t kUsage = 5;
inline constexpr std::int32_t kTemperatureEvent = 15;
// The reading of a service that gives no event.
inline constexpr double kNoEvent = -1.0;

// Code to reading in degrees Celsius (kNoEvent for a service without an event), for every
// matching service with a location identifier of at least 1. Of two services with the same code
// the later one decides.
[[nodiscard]] std::map<std::string, double> readSensors(platform::HIDEventSystem& hid, std::int32_t usagePage,
                                                        std::int32_t usage, std::int32_t eventType);

// The temperature entries of the services named by hidSensorNames() that read above 5.0, with
// no removal of repeated titles.
[[nodiscard]] SensorMap collect(platform::HIDEventSystem& hid);

// The 245 codes this build can name, with their display names.
[[nodiscard]] const SmcKeyTable& hidSensorNames();

}  // namespace orrery::helper::hid_die_temperatures
