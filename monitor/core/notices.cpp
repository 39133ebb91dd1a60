/*
 * Decides when a battery level deserves a notice and words it. For each device part it remembers
 * which thresholds have been announced, so a level that stays low is reported once and a recharge
 * above a threshold arms it again. Updating relies on the thresholds being in descending order,
 * which the setter establishes.
 */
#include "monitor/core/notices.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace orrery::monitor {

namespace {

std::string partName(const Notice& n) { return n.part.empty() ? n.deviceName : n.deviceName + " (" + n.part + ")"; }

}  // namespace

std::string noticeSummary(const Notice& n) { return "Low battery: " + partName(n); }

std::string noticeBody(const Notice& n) {
    return partName(n) + " is at " + std::to_string(n.level) + "% (" + std::to_string(n.threshold) + "% or less).";
}

LowBatteryNotices::LowBatteryNotices(std::vector<int> thresholds) { setThresholds(std::move(thresholds)); }

// Sorting comes before unique, which removes only adjacent duplicates: 10, 20, 10, 0 becomes 20,
// 10.
void LowBatteryNotices::setThresholds(std::vector<int> thresholds) {
    std::erase_if(thresholds, [](int t) { return t <= 0 || t >= 100; });
    std::sort(thresholds.begin(), thresholds.end(), std::greater<>());
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
    thresholds_ = std::move(thresholds);
    // Announcements of thresholds no longer set are forgotten.
    for (auto& [part, fired] : fired_)
        std::erase_if(fired, [&](int t) { return std::find(thresholds_.begin(), thresholds_.end(), t) == thresholds_.end(); });
}

std::vector<Notice> LowBatteryNotices::update(const std::vector<DeviceRow>& devices) {
    std::vector<Notice> notices;
    for (const DeviceRow& device : devices) {
        for (const BatteryPart& battery : device.parts) {
            // A part without a level keeps its announcements, so a brief dropout causes no repeat.
            if (!battery.level) continue;
            const double level = *battery.level;
            auto& fired = fired_[{device.key, battery.part}];
            std::optional<int> lowestNew;
            for (int t : thresholds_) {
                // A level equal to the threshold counts as low. With 20 and 10 set, a first
                // reading of 8 marks both but yields one notice, for 10, because the last
                // insertion wins. A rise to 15 rearms only 10.
                if (level > t) fired.erase(t);
                else if (fired.insert(t).second) lowestNew = t;
            }
            if (lowestNew)
                notices.push_back({device.key, device.name, battery.part, static_cast<int>(std::lround(level)), *lowestNew});
        }
    }
    return notices;
}

}  // namespace orrery::monitor
