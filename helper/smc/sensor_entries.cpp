// Entry shapes and the join rule of the sensor map; pure, cannot fail.
#include "helper/smc/sensor_entries.h"

namespace orrery {

EntryMap temperatureEntry(std::string title, double celsius) {
    return {{"title", std::move(title)}, {"type", "temperature"}, {"unit", "celcius"}, {"value", celsius}};
}

EntryMap fanEntry(std::string title, std::int64_t current, std::int64_t minimum, std::int64_t maximum) {
    return {{"title", std::move(title)},
            {"type", "fans"},
            {"unit", "rpm"},
            {"value", current},
            {"minvalue", minimum},
            {"maxvalue", maximum}};
}

SensorMap mergedThen(SensorMap first, SensorMap second) {
    // Moves the nodes of `second` whose key `first` lacks; the others stay behind in `second`.
    first.merge(second);
    return first;
}

}  // namespace orrery
