// ORY_SMCHelper: the collection paths over the SMC (fans, named temperatures, SoC temperatures with
// core limits). Not to be confused with the helper's ServiceObject (helper/core/service_object.h,
// the object exported to each client) nor its SensorCache; ORYTemperatureFans
// (ory_temperature_fans.h) picks which of these paths a machine takes.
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
#include "helper/smc/ory_smc_profile_keys.h"
#include "helper/smc/smc.h"

namespace orrery {

// What a collection reads, worked out from the key list alone: it depends only on the keys, the
// tables and the core counts, so a collector works it out once and reuses it at every collection.
struct SMCCollectionPlan {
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
struct SMCReadings {
    struct FanSpeeds {
        std::int64_t current, minimum, maximum;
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
};

// A sensor map with what a later collection needs to rewrite it in place: the temperatures that
// were reported into it and where each value lives in it.
struct SMCSensorMap {
    SensorMap map;
    // Whether `reported` and `values` describe `map`; false until filled.
    bool filled = false;
    std::vector<SMCReadings::Reported> reported;
    // Each fan's "value", "minvalue" and "maxvalue", then each reported temperature's "value" (null
    // when an earlier pass already holds its key, so it was not added). Nodes of a std::map never
    // move, so these stay valid as long as `map` is not changed otherwise.
    std::vector<Value*> values;
};

// The collection operations; every one reads through the SMC instance it is given, which must be
// open where noted.
struct ORY_SMCHelper {
    // The plan of collectWithTable: fans, then the temperatures `table` names.
    [[nodiscard]] static SMCCollectionPlan planWithTable(const std::vector<std::string>& keys, SMCKeyTableSource table);
    // The plan of collectAppleSilicon: fans, then the common Apple-silicon temperatures, then the SoC
    // temperatures (at most `efficiencyCores` efficiency-core and `performanceCores` performance-core
    // keys).
    [[nodiscard]] static SMCCollectionPlan planAppleSilicon(const std::vector<std::string>& keys,
                                                            std::int64_t efficiencyCores, std::int64_t performanceCores);
    // Reads what `plan` names (open `smc`): fans first, then each temperature pass.
    [[nodiscard]] static SensorMap collect(SMC& smc, const SMCCollectionPlan& plan);
    // The reads of collect(), into `readings` (whose earlier contents are dropped).
    static void read(SMC& smc, const SMCCollectionPlan& plan, SMCReadings& readings);
    // Makes `into.map` the map collect() gives for `readings`. When `into` was filled along the same
    // plan with the same temperatures reported, only the values are written, in place; otherwise the
    // map is built anew.
    static void fill(SMCSensorMap& into, const SMCCollectionPlan& plan, const SMCReadings& readings);

    // Opens `smc`, reads its fans and the temperatures that `table` names, closes it: fans, then
    // temperatures.
    [[nodiscard]] static SensorMap collectWithTable(SMC& smc, SMCKeyTableSource table);
    // Opens `smc`, collects along planAppleSilicon, closes it.
    [[nodiscard]] static SensorMap collectAppleSilicon(SMC& smc, std::int64_t efficiencyCores,
                                                       std::int64_t performanceCores);

    // Fans 0 to 14 whose "F%XAc" key is in `fanKeys`: minimum, maximum and current speed read in
    // that order (open `smc`).
    [[nodiscard]] static SensorMap readFans(SMC& smc, const std::vector<std::string>& fanKeys);
    // "Left Side", "Right Side", then "Fan <index>".
    [[nodiscard]] static std::string fanTitle(int index);
    // A fan reading as whole revolutions per minute: rounded half away from zero; absent or not a
    // number gives 0, a reading beyond the 64-bit range gives the nearest end of it.
    [[nodiscard]] static std::int64_t fanSpeed(std::optional<double> reading);

    // The keys of `tempKeys` that `table` names, in character-code order, each reported when it
    // reads above 5.0 and its title is not yet taken (open `smc`).
    [[nodiscard]] static SensorMap readTemperatures(SMC& smc, const std::vector<std::string>& tempKeys,
                                                    SMCKeyTableSource table);
    // readTemperatures with the SoC table, where only the first `efficiencyCores` efficiency-core
    // keys and the first `performanceCores` performance-core keys met in that order can be reported
    // (a core key counts when it is met, whether or not it is reported).
    [[nodiscard]] static SensorMap readSoCTemperatures(SMC& smc, const std::vector<std::string>& tempKeys,
                                                       std::int64_t efficiencyCores, std::int64_t performanceCores);
};

}  // namespace orrery
