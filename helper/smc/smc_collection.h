// The collection paths over the SMC (fans, named temperatures, SoC temperatures with core limits),
// as a plan worked out once from the controller's key list, reads along it, and the sensor map
// those reads fill. SensorCollector (sensor_collector.h) picks the plan that fits the machine.
//
// Failures never stop a collection: no controller or no keys give no SMC entries, a temperature
// that cannot be read (or reads 5.0 or less) is left out, and a fan speed that cannot be read
// counts as 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/value.h"
#include "helper/smc/smc.h"
#include "helper/smc/smc_key_tables.h"

namespace orrery::helper::smc_collection {

// What a collection reads, worked out from the key list alone: it depends only on the keys, the
// tables and the core counts, so a collector works it out once and reuses it at every collection.
struct Plan {
    struct Fan {
        int index;  // 0 to 14
        std::string title, current, minimum, maximum;  // "F<index>Ac", "…Mn", "…Mx"
    };
    struct Temperature {
        std::string key;
        std::string title;
        std::uint32_t titleNumber;  // the same number for the same title within one pass
    };
    // The keys one table names, in character-code order, less the core keys beyond the core
    // limits; each is read, and reported when it reads above 5.0 and its title is not yet taken
    // within the pass.
    struct TemperaturePass {
        std::vector<Temperature> candidates;
        std::uint32_t titleCount = 0;
    };
    std::vector<Fan> fans;
    // Read one after the other; on a key reported by two passes the first pass's entry stays.
    std::vector<TemperaturePass> passes;
};

// What one collection read along a plan, before it is put into a sensor map: each fan's speeds,
// and the temperatures reported, in reading order. `titleTaken` is scratch kept for its capacity.
// `fanLimits` outlives a collection: a fan's minimum and maximum never change, so each is read until
// it reads once, and kept from then on.
struct Readings {
    struct FanSpeeds {
        std::int64_t current, minimum, maximum;
    };
    struct FanLimits {
        std::optional<std::int64_t> minimum, maximum;  // absent until read
    };
    struct Reported {
        std::uint32_t pass, candidate;  // indices into the plan
        double celsius;
        friend bool operator==(const Reported& a, const Reported& b) {
            return a.pass == b.pass && a.candidate == b.candidate;  // the sensor, not its reading
        }
    };
    std::vector<FanSpeeds> fans;  // one per plan fan, in plan order
    std::vector<Reported> temperatures;
    std::vector<bool> titleTaken;
    std::vector<FanLimits> fanLimits;  // one per plan fan, in plan order
};

// A sensor map with what a later collection needs to rewrite it in place: the temperatures that
// were reported into it and where each value lives in it.
struct RewritableMap {
    SensorMap map;
    // Whether `reported` and `values` describe `map`; false until filled.
    bool filled = false;
    std::vector<Readings::Reported> reported;
    // Each fan's "value", "minvalue" and "maxvalue", then each reported temperature's "value" (null
    // when an earlier pass already holds its key, so it was not added). Nodes of a std::map never
    // move, so these stay valid as long as `map` is not changed otherwise.
    std::vector<Value*> values;
};

// Fans 0 to 14 whose "F%XAc" key is listed, then the temperatures `table` names.
[[nodiscard]] Plan planWithTable(const std::vector<std::string>& keys, const SmcKeyTable& table);
// Fans, then the common Apple-silicon temperatures, then the SoC temperatures (at most
// `efficiencyCores` efficiency-core and `performanceCores` performance-core keys, counted in
// character-code order whether or not they are reported).
[[nodiscard]] Plan planAppleSilicon(const std::vector<std::string>& keys, std::int64_t efficiencyCores,
                                    std::int64_t performanceCores);
// Reads what `plan` names through `smc` (open), into `readings` (whose earlier contents are
// dropped, but for the fan limits already read along this same plan): each fan's minimum, maximum
// and current speed in that order (a limit kept from an earlier collection is not read again), then
// each temperature pass. A fan speed is rounded to whole revolutions per minute (saturatingInt64);
// one that cannot be read is 0.
void read(Smc& smc, const Plan& plan, Readings& readings);
// Makes `into.map` the sensor map of `readings`. When `into` was filled along the same plan with
// the same temperatures reported, only the values are written, in place; otherwise the map is built
// anew.
void fill(RewritableMap& into, const Plan& plan, const Readings& readings);

// "Left Side", "Right Side", then "Fan <index>".
[[nodiscard]] std::string fanTitle(int index);

}  // namespace orrery::helper::smc_collection
