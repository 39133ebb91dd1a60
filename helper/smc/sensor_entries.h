// The two kinds of entry of the sensor map (a fan, a temperature) and the rules the collectors
// share: which temperatures are reported at all, and how two partial maps are joined.
#pragma once

#include <cstdint>
#include <string>

#include "common/value.h"

namespace orrery::helper {

// Readings at or below this (and readings that are not numbers) are not reported: sensors that are
// absent or idle read 0 or a negative placeholder.
inline constexpr double kLowestReportedTemperature = 5.0;

[[nodiscard]] inline bool isReportedTemperature(double celsius) { return celsius > kLowestReportedTemperature; }

// {"title", "type": "temperature", "unit": "celcius", "value": celsius}
[[nodiscard]] EntryMap temperatureEntry(std::string title, double celsius);

// {"title", "type": "fans", "unit": "rpm", "value", "minvalue", "maxvalue"}
[[nodiscard]] EntryMap fanEntry(std::string title, std::int64_t current, std::int64_t minimum, std::int64_t maximum);

// "first, then second": every entry of `first`, plus each entry of `second` whose identifier
// `first` does not hold. On an identifier held by both, the entry of `first` stays.
[[nodiscard]] SensorMap mergedThen(SensorMap first, SensorMap second);

}  // namespace orrery::helper
