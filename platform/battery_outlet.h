// Where the helper shows the desktop the battery levels it learned and the desktop cannot read
// itself (AirPods-class headphones, whose levels come over AAP): on Linux, BlueZ's battery
// providers, through which UPower and the desktop's battery list see them.
//
// Fire and forget: an outlet that cannot show anything (no provider manager, no system bus) says
// so once, in its own way, and otherwise ignores what it is given.
#pragma once

#include <map>
#include <string>

namespace orrery::platform {

class BatteryOutlet {
public:
    virtual ~BatteryOutlet() = default;
    // The levels to show from now on, 0 to 100 by device key (common/device_key.h), replacing the
    // ones shown before: a device left out is no longer shown. Call on the main thread.
    virtual void showBatteries(std::map<std::string, int> levels) = 0;
};

}  // namespace orrery::platform
