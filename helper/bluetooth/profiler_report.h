// Battery levels of the connected Bluetooth devices, read from the profiler's JSON report
// ({"SPBluetoothDataType": [{"device_connected": [{name: {properties}}]}]}).
//
// Pure and total: any bytes give a device map; text that is not a report of that shape (including
// text nested deeper than kMaxNesting) gives the empty map, and nothing throws.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/value.h"

namespace orrery::helper::ProfilerReport {

inline constexpr int kMaxNesting = 256;

// The device map of a report: each connected device with an address and at least one battery
// level, under its device key.
[[nodiscard]] DeviceMap parse(std::string_view bytes);

// Reading of a property text: leading white space, an optional sign, then decimal digits up to the
// first other character; no number reads as 0, and values beyond 64 bits saturate. "85%" is 85,
// "100 %" is 100, "abc" is 0.
[[nodiscard]] std::int64_t integerValue(std::string_view text);

}  // namespace orrery::helper::ProfilerReport
