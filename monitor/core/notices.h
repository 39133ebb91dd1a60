// Low-battery notices: one notice when a battery (a device, or one earbud, or the case) falls to a
// threshold or below, none again while it stays at or below it, and the threshold armed again once
// the battery is above it. A fall past several thresholds at once gives one notice, for the lowest
// one reached. A battery whose level is absent keeps its state.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "monitor/core/readings.h"

namespace orrery::monitor {

struct Notice {
    std::string deviceKey;
    std::string deviceName;
    std::string part;  // "", "left", "right" or "case"
    int level = 0;
    int threshold = 0;
};

// Texts of a notice, plain text (the notification server is told nothing is markup; names are
// escaped where a server would read markup anyway).
std::string noticeSummary(const Notice& notice);
std::string noticeBody(const Notice& notice);

class LowBatteryNotices {
public:
    // Percentages; out-of-range and repeated ones are dropped.
    explicit LowBatteryNotices(std::vector<int> thresholds);
    void setThresholds(std::vector<int> thresholds);
    [[nodiscard]] const std::vector<int>& thresholds() const { return thresholds_; }

    // The notices due for these readings, in device order.
    std::vector<Notice> update(const std::vector<DeviceRow>& devices);

private:
    std::vector<int> thresholds_;  // descending
    // Thresholds already announced, per device key and part.
    std::map<std::pair<std::string, std::string>, std::set<int>> fired_;
};

inline const std::vector<int> kDefaultThresholds = {20, 10};

}  // namespace orrery::monitor
