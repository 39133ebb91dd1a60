// Which batteries the helper shows the desktop through the platform's battery outlet: those of
// AirPods-class devices (a left or right earbud level in the profiler's report), which the desktop
// cannot read itself. One level per device, the one a person should be warned about: the lower of
// the two earbuds that report, else the one that does. The case is left out (it is not what runs
// flat in the ear), and so are devices with only a main level (the desktop reads those already).
//
// Every new profiler report replaces what is shown whole: a device the report no longer has, or
// whose earbud levels are gone, stops being shown.
#pragma once

#include <map>
#include <string>

#include "common/value.h"
#include "platform/battery_outlet.h"

namespace orrery::helper {

// Pure: the level to show per device key. Levels outside 0…100 count as not reported.
[[nodiscard]] std::map<std::string, int> earbudBatteryLevels(const DeviceMap& devices);

class BatteryProvider {
public:
    // `outlet` must outlive this.
    explicit BatteryProvider(platform::BatteryOutlet& outlet) : outlet_(outlet) {}
    // A new profiler report: shows its earbud levels, when they differ from what is shown.
    void reportChanged(const DeviceMap& devices);

private:
    platform::BatteryOutlet& outlet_;
    std::map<std::string, int> shown_;
    bool showing_ = false;
};

}  // namespace orrery::helper
