// The helper's replies as OpenMetrics text, for Prometheus through node_exporter's textfile
// collector: pure functions, so the families, the label escaping and the numbers are tested without
// a bus.
//
// Families, each with HELP, TYPE and UNIT (where it has one) and only when it has a sample, except
// orrery_up, which is always there; the text ends with "# EOF":
//   orrery_up                              1 when every reply asked for came, 0 otherwise
//   orrery_temperature_celsius{sensor,key}
//   orrery_fan_speed_rpm{fan,key}, orrery_fan_min_speed_rpm{…}, orrery_fan_max_speed_rpm{…}
//   orrery_battery_level_percent{device,address,part}   part: main, left, right or case
//   orrery_battery_charging{device,address}             1 or 0
// Sensor and device labels are the ones the client's tables show, in their order; a field that is
// absent, or not a number (not a boolean for charging), gives no sample.
#pragma once

#include <string>
#include <string_view>

#include "platform/ipc.h"

namespace orrery::client {

struct MetricsReplies {
    // Each reply that was asked for and came; null for one not asked for or not answered.
    const platform::ReplyDictionary* model = nullptr;
    const platform::ReplyDictionary* bluetooth = nullptr;
    // Whether the helper answered every request asked.
    bool up = false;
};

std::string formatOpenMetrics(const MetricsReplies& replies);

// A label value as the format quotes it: backslash, double quote and newline escaped, every other
// byte (UTF-8 included) as it is.
std::string escapeLabelValue(std::string_view value);

// A sample's number: the shortest text that reads back as the same double; NaN, +Inf, -Inf.
std::string metricNumber(double value);

}  // namespace orrery::client
