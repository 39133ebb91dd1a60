// ORY_SMCHelper: the collection paths over the SMC (fans, named temperatures, SoC temperatures with
// core limits). Not to be confused with ORYSMCHelper (helper/core/ory_smc_helper.h, the object
// exported to each client) nor ORYSMCHelperServer (the cache); ORYTemperatureFans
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
