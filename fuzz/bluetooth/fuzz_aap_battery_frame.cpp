// Any bytes given to the AAP battery-frame parser must give levels or nothing without crashing or
// tripping a sanitizer; levels are percentages, and only a frame long enough for its count has
// any.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/bluez_profiler/aap_battery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    const auto levels = orrery::bluez::parseAapBatteryFrame(frame);
    if (!levels) return 0;
    if (size < 7 || size < 7 + 5 * static_cast<std::size_t>(data[6])) std::abort();
    for (const auto& level : {levels->left, levels->right, levels->caseLevel, levels->single})
        if (level && *level > 100) std::abort();
    return 0;
}
