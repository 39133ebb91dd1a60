// Entry shapes and the join rule of the sensor map; pure, cannot fail.
#include "helper/smc/sensor_entries.h"

namespace orrery::helper {

// Fields are added in the map's own order, each at its end: no comparisons and no copies (a
// refresh builds some forty of these every five seconds).
EntryMap temperatureEntry(std::string title, double celsius) {
    EntryMap entry;
    entry.emplace_hint(entry.end(), "title", std::move(title));
    entry.emplace_hint(entry.end(), "type", "temperature");
    entry.emplace_hint(entry.end(), "unit", "celcius");
    entry.emplace_hint(entry.end(), "value", celsius);
    return entry;
}

EntryMap fanEntry(std::string title, std::int64_t current, std::int64_t minimum, std::int64_t maximum) {
    EntryMap entry;
    entry.emplace_hint(entry.end(), "maxvalue", maximum);
    entry.emplace_hint(entry.end(), "minvalue", minimum);
    entry.emplace_hint(entry.end(), "title", std::move(title));
    entry.emplace_hint(entry.end(), "type", "fans");
    entry.emplace_hint(entry.end(), "unit", "rpm");
    entry.emplace_hint(entry.end(), "value", current);
    return entry;
}

SensorMap mergedThen(SensorMap first, SensorMap second) {
    // Moves the nodes of `second` whose key `first` lacks; the others stay behind in `second`.
    first.merge(second);
    return first;
}

}  // namespace orrery::helper
