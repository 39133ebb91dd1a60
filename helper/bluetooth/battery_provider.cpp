/*
 * Reduces each device's earbud readings to one level and passes the resulting map to the outlet
 * only when it differs from the last one shown.
 */
#include "helper/bluetooth/battery_provider.h"

#include <algorithm>
#include <optional>

namespace orrery::helper {

namespace {
// The range is checked before the cast, so narrowing to int cannot change the value.
std::optional<int> level(const EntryMap& entry, const char* name) {
    auto it = entry.find(name);
    if (it == entry.end() || !it->second.isInteger()) return std::nullopt;
    const auto value = it->second.integer();
    if (value < 0 || value > 100) return std::nullopt;
    return static_cast<int>(value);
}
}  // namespace

std::map<std::string, int> earbudBatteryLevels(const DeviceMap& devices) {
    std::map<std::string, int> levels;
    for (const auto& [key, entry] : devices) {
        const auto left = level(entry, "batteryLevelLeft"), right = level(entry, "batteryLevelRight");
        if (left && right) levels.emplace(key, std::min(*left, *right));
        else if (left) levels.emplace(key, *left);
        else if (right) levels.emplace(key, *right);
    }
    return levels;
}

void BatteryProvider::reportChanged(const DeviceMap& devices) {
    auto levels = earbudBatteryLevels(devices);
    // showing_ lets the first report through even when its map is empty and therefore equals the
    // initial shown_.
    if (showing_ && levels == shown_) return;
    showing_ = true;
    shown_ = levels;
    outlet_.showBatteries(std::move(levels));
}

}  // namespace orrery::helper
