// Conversions of floating-point readings to the integers the maps and texts hold.
//
// A controller, a device or a message may hand over any double, NaN and infinities included; a
// plain cast of one outside the 64-bit range is undefined behaviour, and std::llround's result for
// one is unspecified. These conversions are defined for every double.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace orrery {

// `value` rounded to the nearest integer, halves away from zero (as std::round), then held to the
// 64-bit range: beyond it (infinities included) gives the nearest end of it; NaN gives 0.
[[nodiscard]] inline std::int64_t saturatingInt64(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    // 2^63 is the first double past the range; -2^63 is its lowest value and converts exactly.
    constexpr double kPastHighest = 9223372036854775808.0;
    if (rounded >= kPastHighest) return std::numeric_limits<std::int64_t>::max();
    if (rounded < -kPastHighest) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

}  // namespace orrery
