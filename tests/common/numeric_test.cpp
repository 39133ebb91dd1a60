// The saturating conversion of readings: rounding, the ends of the 64-bit range, and NaN.
#include "common/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace orrery {
namespace {

// Converting NaN or an out-of-range double to an integer is undefined in C++, so the function has
// to settle those inputs before it casts. Adding 0.5 and truncating would not do for rounding:
// 0.49999999999999994 + 0.5 is already 1.0 as a double, yet 0 is expected.
TEST(SaturatingInt64, RoundsHalvesAwayFromZeroAndHoldsEveryDoubleToTheRange) {
    // As a double this becomes 2^63, one more than the integer, so a bound check against it must
    // also catch equality. Just below 2^63 doubles are 1024 apart, which is why the nearest one in
    // range ends in 4784.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        double value;
        std::int64_t expected;
    } cases[] = {
        {"zero", 0.0, 0},
        {"negative zero", -0.0, 0},
        {"half rounds up", 1199.5, 1200},
        {"below a half rounds down", 5999.4, 5999},
        {"half away from zero", 2.5, 3},
        {"negative half away from zero", -2.5, -3},
        {"largest double below a half", 0.49999999999999994, 0},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min(), 0},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
        {"negative NaN", -std::numeric_limits<double>::quiet_NaN(), 0},
        {"infinity", inf, kMax},
        {"negative infinity", -inf, kMin},
        {"far beyond", 1e30, kMax},
        {"far below", -1e30, kMin},
        {"2^63, one past the range", 9223372036854775808.0, kMax},
        {"largest double below 2^63", 9223372036854774784.0, 9223372036854774784},
        {"-2^63 is in range", -9223372036854775808.0, kMin},
        {"smallest double above -2^63", -9223372036854774784.0, -9223372036854774784},
        {"largest double", std::numeric_limits<double>::max(), kMax},
        {"lowest double", std::numeric_limits<double>::lowest(), kMin},
    };
    for (const auto& c : cases) EXPECT_EQ(saturatingInt64(c.value), c.expected) << c.what;
}

}  // namespace
}  // namespace orrery
